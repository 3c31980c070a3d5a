// Window size for the display and window mode, and the check that keeps the
// window on its monitor after a resize.
//
// Used by the views:
// - WindowMode, WINDOW_SIZES, WIDGET_SIZE, WIDGET_SETTINGS_SIZE, targetSize(windowMode, displayMode, settingsOpen)
// - sizeWindow(target): resize, then move back on screen if needed
// - keepOnScreen(...): the move as a plain function (physical pixels in, logical out)
import { currentWindow, type Monitor, type PhysicalPosition } from "../bridge";
import type { DisplayMode } from "../settings/types";

// What the window shows: the main window with its tabs, or the small widget.
export type WindowMode = "main" | "widget";

export interface Size {
  width: number;
  height: number;
}

// Logical pixels; the shell converts them with the window's scale factor.
export const WINDOW_SIZES: Record<DisplayMode, Size> = {
  compact: { width: 460, height: 550 },
  normal: { width: 580, height: 700 },
  expanded: { width: 720, height: 800 },
};

export const WIDGET_SIZE: Size = { width: 200, height: 290 };
// Room for the Settings panel opened over the widget.
export const WIDGET_SETTINGS_SIZE: Size = WINDOW_SIZES.compact;

export function targetSize(windowMode: WindowMode, displayMode: string, settingsOpen: boolean): Size {
  if (windowMode === "widget") return settingsOpen ? WIDGET_SETTINGS_SIZE : WIDGET_SIZE;
  return WINDOW_SIZES[displayMode as DisplayMode] ?? WINDOW_SIZES.normal;
}

export interface ScreenFacts {
  scale: number;
  // Outer position, physical pixels.
  position: PhysicalPosition;
  monitors: readonly Pick<Monitor, "position" | "size">[];
  // Logical pixels.
  target: Size;
}

function holds(monitor: ScreenFacts["monitors"][number], px: number, py: number): boolean {
  const { x, y } = monitor.position;
  return x <= px && px < x + monitor.size.width && y <= py && py < y + monitor.size.height;
}

// The logical position that brings the window onto the monitor under its
// centre (or the first monitor when none is), or null when it may stay. Uses
// the full monitor rectangle and the window's own scale factor; a window larger
// than its monitor ends flush with the monitor's left and top edges.
export function keepOnScreen({ scale, position, monitors, target }: ScreenFacts): PhysicalPosition | null {
  if (monitors.length === 0) return null;
  const w = target.width * scale;
  const h = target.height * scale;
  const { x, y } = position;
  const monitor = monitors.find((m) => holds(m, x + w / 2, y + h / 2)) ?? monitors[0];
  const left = monitor.position.x;
  const top = monitor.position.y;
  const right = left + monitor.size.width;
  const bottom = top + monitor.size.height;

  let nx = x;
  let ny = y;
  if (x + w > right) nx = right - w;
  if (y + h > bottom) ny = bottom - h;
  if (nx < left) nx = left;
  if (ny < top) ny = top;
  return nx === x && ny === y ? null : { x: nx / scale, y: ny / scale };
}

export async function sizeWindow(target: Size): Promise<void> {
  try {
    await currentWindow.setSize(target.width, target.height);
  } catch {
    // Silent: every view fills whatever size the window has.
    return;
  }
  try {
    const scale = await currentWindow.scaleFactor();
    const position = await currentWindow.outerPosition();
    const monitors = await currentWindow.availableMonitors();
    const move = keepOnScreen({ scale, position, monitors, target });
    if (move) await currentWindow.setPosition(move.x, move.y);
  } catch (error) {
    console.warn("Reposition check failed:", error);
  }
}
