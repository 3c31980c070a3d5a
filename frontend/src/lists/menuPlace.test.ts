import { describe, expect, it } from "vitest";
import { menuPlace } from "./RowMenu";

describe("where the row menu opens", () => {
  const menu = { width: 200, height: 150 };
  it.each([
    ["with room below and right: corner at the pointer", 40, 50, 700, { left: 40, top: 50 }],
    ["exactly fitting below and right", 380, 550, 700, { left: 380, top: 550 }],
    ["near the bottom: upwards, its bottom at the pointer", 40, 690, 700, { left: 40, top: 540 }],
    ["near the right edge: leftwards", 570, 50, 700, { left: 370, top: 50 }],
    ["in the bottom-right corner: both", 570, 690, 700, { left: 370, top: 540 }],
    ["in a window too short either way: held inside", 10, 120, 160, { left: 10, top: 0 }],
    ["taller than the window: its first items in view", 30, 100, 100, { left: 30, top: 0 }],
  ])("%s", (_name, x, y, height, place) => {
    expect(menuPlace(x, y, menu, { width: 580, height })).toEqual(place);
  });
});
