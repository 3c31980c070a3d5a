import { describe, expect, it } from "vitest";
import { createFadeTracker, MAX_STAGGER, STAGGER_SECONDS } from "./fadeIn";

function tracker() {
  const clock = { ms: 0 };
  return { clock, fades: createFadeTracker(() => clock.ms) };
}

describe("DNS row fade-in", () => {
  it.each([
    ["the first row in view", 0, 0],
    ["the fourth row in view", 3, 3 * STAGGER_SECONDS],
    ["a row mounted above the view", -5, 0],
    ["a row far below the first in view", 4999, MAX_STAGGER * STAGGER_SECONDS],
  ])("staggers %s", (_name, place, delay) => {
    const { fades } = tracker();
    fades.update(["a"]);
    expect(fades.delayFor("a", place)).toBeCloseTo(delay);
  });

  it("fades a row once: drawn again it continues its fade, or shows at once when the fade is over", () => {
    const { clock, fades } = tracker();
    fades.update(["a", "b"]);
    expect(fades.delayFor("a", 10)).toBeCloseTo(0.4);
    clock.ms = 300;
    expect(fades.delayFor("a", 0)).toBeCloseTo(0.1);
    clock.ms = 500;
    expect(fades.delayFor("a", 0)).toBeCloseTo(-0.1);
    clock.ms = 601;
    expect(fades.delayFor("a", 0)).toBeNull();
  });

  it("fades new entries of an update; entries that arrived out of view show at once later", () => {
    const { fades } = tracker();
    const first = ["a", "b", "c"];
    fades.update(first);
    expect(fades.delayFor("a", 0)).toBe(0);
    fades.update(["a", "b", "c", "d"]);
    expect(fades.delayFor("b", 1)).toBeNull();
    expect(fades.delayFor("d", 3)).toBeCloseTo(3 * STAGGER_SECONDS);
    fades.update(["a", "b", "c", "d", "e"]);
    expect(fades.delayFor("c", 2)).toBeNull();
  });

  it("forgets entries that left the log", () => {
    const { fades } = tracker();
    fades.update(["a"]);
    fades.update(["b"]);
    fades.update(["a", "b"]);
    expect(fades.delayFor("a", 0)).toBe(0);
  });
});
