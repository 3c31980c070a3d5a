import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../testing/fakeShell";
import { keepOnScreen, sizeWindow, targetSize, WINDOW_SIZES } from "./sizing";

const monitor = (x: number, y: number, width: number, height: number) => ({
  position: { x, y },
  size: { width, height },
});
const fullHd = monitor(0, 0, 1920, 1080);

describe("target size", () => {
  it.each([
    ["main", "compact", false, { width: 460, height: 550 }],
    ["main", "normal", true, { width: 580, height: 700 }],
    ["main", "expanded", false, { width: 720, height: 800 }],
    ["main", "huge", false, { width: 580, height: 700 }],
    ["widget", "expanded", false, { width: 200, height: 290 }],
    ["widget", "expanded", true, { width: 460, height: 550 }],
  ] as const)("%s mode, display %s, Settings open %s: %j", (mode, display, open, size) => {
    expect(targetSize(mode, display, open)).toEqual(size);
  });
});

describe("keeping the window on screen", () => {
  it.each([
    [
      "(1800,100) going expanded moves left to (1200,100)",
      1,
      { x: 1800, y: 100 },
      [fullHd],
      WINDOW_SIZES.expanded,
      { x: 1200, y: 100 },
    ],
    ["(-50,-20) moves to the monitor's corner", 1, { x: -50, y: -20 }, [fullHd], WINDOW_SIZES.normal, { x: 0, y: 0 }],
    ["a window inside its monitor stays", 1, { x: 100, y: 100 }, [fullHd], WINDOW_SIZES.normal, null],
    [
      "scale 1.5 works in physical pixels and moves by logical ones",
      1.5,
      { x: 1500, y: 300 },
      [fullHd],
      WINDOW_SIZES.normal,
      // 870 x 1050 physical: x = 1920 - 870, y = 1080 - 1050.
      { x: 1050 / 1.5, y: 30 / 1.5 },
    ],
    [
      "a window straddling two monitors with its centre on the second is pulled onto the second",
      1,
      { x: 1700, y: 600 },
      [fullHd, monitor(1920, 0, 1920, 1080)],
      WINDOW_SIZES.normal,
      { x: 1920, y: 380 },
    ],
    [
      "a centre outside every monitor pulls the window onto the first",
      1,
      { x: 5000, y: 3000 },
      [monitor(0, 0, 1280, 1024), monitor(1280, 0, 1920, 1080)],
      WINDOW_SIZES.compact,
      { x: 1280 - 460, y: 1024 - 550 },
    ],
    [
      "a window larger than its monitor ends flush with its left and top edges",
      1,
      { x: 2000, y: 50 },
      [fullHd, monitor(1920, 0, 640, 480)],
      WINDOW_SIZES.expanded,
      { x: 1920, y: 0 },
    ],
    ["no monitors: no move", 1, { x: -500, y: -500 }, [], WINDOW_SIZES.normal, null],
  ])("%s", (_, scale, position, monitors, target, move) => {
    expect(keepOnScreen({ scale, position, monitors, target })).toEqual(move);
  });
});

describe("sizing the window", () => {
  beforeEach(() => vi.restoreAllMocks());

  it("sets the size, reads scale, position and monitors, then moves in logical pixels", async () => {
    const shell = installFakeShell({
      "plugin:window|scale_factor": 1.5,
      "plugin:window|outer_position": { x: 1500, y: 300 },
      "plugin:window|available_monitors": [{ name: "DP-1", scaleFactor: 1.5, ...fullHd }],
    });
    await sizeWindow(WINDOW_SIZES.normal);
    expect(shell.sent).toEqual([
      { cmd: "plugin:window|set_size", args: { width: 580, height: 700 } },
      { cmd: "plugin:window|scale_factor", args: {} },
      { cmd: "plugin:window|outer_position", args: {} },
      { cmd: "plugin:window|available_monitors", args: {} },
      { cmd: "plugin:window|set_position", args: { x: 700, y: 20 } },
    ]);
  });

  it("ends silently when the size cannot be set", async () => {
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
    const shell = installFakeShell({
      "plugin:window|set_size": () => {
        throw "window not found";
      },
    });
    await sizeWindow(WINDOW_SIZES.normal);
    expect(shell.commands()).toEqual(["plugin:window|set_size"]);
    expect(warnings).not.toHaveBeenCalled();
  });

  it("warns when the position check fails and keeps the new size", async () => {
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
    const shell = installFakeShell({
      "plugin:window|available_monitors": () => {
        throw "no display";
      },
    });
    await sizeWindow(WINDOW_SIZES.compact);
    expect(shell.commands()).not.toContain("plugin:window|set_position");
    expect(warnings.mock.calls).toEqual([["Reposition check failed:", "no display"]]);
  });
});
