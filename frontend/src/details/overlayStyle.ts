import type { CSSProperties } from "react";
import type { Theme } from "../theme/themes";

// An overlay over the whole root view (details, Settings): frosted surface,
// its own fade-in, scrolling when taller than the window.
export function overlayStyle(theme: Theme, zIndex: number, blurPx: number, animation: string): CSSProperties {
  return {
    position: "absolute",
    inset: 0,
    zIndex,
    background: theme.surface,
    backdropFilter: `blur(${blurPx}px)`,
    WebkitBackdropFilter: `blur(${blurPx}px)`,
    animation,
    overflowY: "auto",
  };
}

// The head row of an overlay: its two ends apart over a border line.
export function overlayHeadStyle(theme: Theme): CSSProperties {
  return {
    padding: "10px 14px",
    display: "flex",
    justifyContent: "space-between",
    alignItems: "center",
    borderBottom: `1px solid ${theme.border}`,
  };
}
