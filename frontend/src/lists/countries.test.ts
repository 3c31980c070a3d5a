import { describe, expect, it } from "vitest";
import { COUNTRIES, countryOf, flagOf } from "./countries";

describe("COUNTRIES", () => {
  it("holds the eighteen codes, four of them low trust", () => {
    expect(Object.keys(COUNTRIES)).toHaveLength(18);
    const low = Object.entries(COUNTRIES)
      .filter(([, entry]) => entry!.trust === "low")
      .map(([code]) => code);
    expect(low).toEqual(["RU", "CN", "KP", "IR"]);
  });

  it.each([
    ["US", "🇺🇸"],
    ["GB", "🇬🇧"],
    ["KP", "🇰🇵"],
  ])("draws the flag of %s from its regional indicators", (code, flag) => {
    expect(flagOf(code)).toBe(flag);
    expect(countryOf(code)!.flag).toBe(flag);
  });

  it.each([["—"], [""], ["us"], ["constructor"], [undefined]])("finds no entry for %j", (code) => {
    expect(countryOf(code)).toBeUndefined();
  });
});
