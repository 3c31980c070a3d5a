// @vitest-environment node
import { expect, it } from "vitest";
import { MAKER_URL } from "./maker";

// The module name is a variable because the page's type set has no Node types.
const fsModule = "node:fs";
const { readFileSync } = await import(/* @vite-ignore */ fsModule);

it("links the address that the native build lets the page open", () => {
  const settings: string = readFileSync(new URL("../../../cmake/Settings.cmake", import.meta.url), "utf8");
  expect(settings).toContain(`set(SKD_MAKER_URL "${MAKER_URL}"`);
});
