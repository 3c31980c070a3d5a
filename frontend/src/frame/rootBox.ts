import type { CSSProperties } from "react";
import type { Theme } from "../theme/themes";

export const ROOT_FONT = "'JetBrains Mono', 'Consolas', monospace";

// The box each window mode paints over the whole transparent window: theme
// background and text, a 1 px border that turns red while a threat flash shows,
// and the user's opacity. Overlays and decorations are placed inside it.
export function rootBoxStyle(theme: Theme, opacity: number, alert: boolean): CSSProperties {
  return {
    width: "100%",
    height: "100vh",
    background: theme.bg,
    fontFamily: ROOT_FONT,
    color: theme.text,
    display: "flex",
    flexDirection: "column",
    overflow: "hidden",
    position: "relative",
    border: `1px solid ${alert ? `${theme.danger}60` : theme.border}`,
    transition: "border-color 0.3s, opacity 0.2s",
    opacity,
  };
}
