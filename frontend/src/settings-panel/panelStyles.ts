import type { CSSProperties } from "react";
import type { Theme } from "../theme/themes";

// The box every row of the panel sits in, unless a row says otherwise.
export function panelBox(theme: Theme, padding = "7px 10px"): CSSProperties {
  return { padding, borderRadius: 3, border: `1px solid ${theme.borderDim}`, background: theme.primaryGhost };
}

export function rowTitle(theme: Theme): CSSProperties {
  return { fontSize: 12, fontWeight: 600, color: theme.textBright };
}

export function rowDescription(theme: Theme): CSSProperties {
  return { fontSize: 10, color: theme.textDim };
}

// A bordered action button in one colour: text, a faint fill and a half border.
export function actionButton(colour: string, padding = "4px 10px"): CSSProperties {
  return {
    fontSize: 10,
    fontWeight: 700,
    letterSpacing: 1,
    padding,
    color: colour,
    background: `${colour}15`,
    border: `1px solid ${colour}50`,
    cursor: "pointer",
  };
}

export const DISABLED: CSSProperties = { opacity: 0.5, cursor: "not-allowed" };

// A one-line message under a box: shown only while it is not empty.
export function messageLine(colour: string): CSSProperties {
  return { fontSize: 9, color: colour, marginTop: 4 };
}
