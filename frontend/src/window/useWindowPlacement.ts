import { useEffect } from "react";
import { applyAlwaysOnTop } from "./operations";
import { sizeWindow, targetSize, type WindowMode } from "./sizing";

// Sizes the window at start and whenever a mode or Settings-open changes (so
// opening Settings in the main mode checks the position again at the same
// size), and keeps always-on-top in step with the setting.
export function useWindowPlacement(
  windowMode: WindowMode,
  displayMode: string,
  settingsOpen: boolean,
  alwaysOnTop: boolean,
): void {
  useEffect(() => {
    void sizeWindow(targetSize(windowMode, displayMode, settingsOpen));
  }, [windowMode, displayMode, settingsOpen]);
  useEffect(() => applyAlwaysOnTop(alwaysOnTop), [alwaysOnTop]);
}
