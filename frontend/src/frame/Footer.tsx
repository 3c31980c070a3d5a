import type { DisplayMode } from "../settings/types";
import { PulseDot } from "../theme/decorations";
import type { Theme } from "../theme/themes";
import { openMakerPage } from "./maker";

export interface FooterProps {
  theme: Theme;
  displayMode: DisplayMode;
}

// The live dot and product name at the left; version, size and maker at the right.
export function Footer({ theme, displayMode }: FooterProps) {
  return (
    <div
      style={{
        display: "flex",
        justifyContent: "space-between",
        alignItems: "center",
        padding: "4px 14px",
        borderTop: `1px solid ${theme.borderDim}`,
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
        <PulseDot color={theme.success} size={5} glow={5} period="2s" />
        <span style={{ fontSize: 9, letterSpacing: 1.5, color: `${theme.success}88` }}>SKELVARDUNE</span>
      </div>
      <div style={{ fontSize: 9, letterSpacing: 1, color: theme.textDim }}>
        SKD v1.1 • {displayMode.toUpperCase()} •{" "}
        <span onClick={openMakerPage} style={{ color: theme.primary, cursor: "pointer" }}>
          MIRTHWELL
        </span>
      </div>
    </div>
  );
}
