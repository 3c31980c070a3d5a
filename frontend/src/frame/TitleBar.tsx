import { Fragment, type CSSProperties } from "react";
import logo from "../assets/logo-64.png";
import type { DisplayMode } from "../settings/types";
import { useDecorationFrameRate } from "../theme/decorationFrameRate";
import type { Theme } from "../theme/themes";
import { closeWindow, hideWindow, startDragUnlessButton } from "../window/operations";
import { Clock } from "./Clock";

export interface TitleBarProps {
  theme: Theme;
  displayMode: DisplayMode;
  threatCount: number;
  onOpenSettings(): void;
  onCollapse(): void;
}

// The draggable head of the main window: logo and wordmark, threat badge, clock
// and the window buttons.
const BADGE_PULSE = "pulse 1.5s ease infinite";

// The line under the wordmark. Beside a threat badge in a narrow window it
// does not fit on one line: it wraps, before a bullet only, rather than being
// cut short.
export const SUBTITLE = "EVERY CONNECTION \u2022 EVERY BYTE \u2022 VERIFIED";
const SUBTITLE_PHRASES = ["EVERY CONNECTION", "\u2022 EVERY BYTE", "\u2022 VERIFIED"];

export function TitleBar({ theme, displayMode, threatCount, onOpenSettings, onCollapse }: TitleBarProps) {
  const badge = useDecorationFrameRate<HTMLSpanElement>(BADGE_PULSE);
  const compact = displayMode === "compact";
  const logoSize = compact ? 20 : 26;
  const button = (color: string): CSSProperties => ({
    background: theme.primaryGhost,
    border: `1px solid ${theme.border}`,
    color,
    padding: "3px 6px",
    fontSize: 11,
    borderRadius: 2,
  });
  return (
    <div
      onMouseDown={startDragUnlessButton}
      style={{
        display: "flex",
        justifyContent: "space-between",
        alignItems: "center",
        padding: compact ? "8px 12px" : "10px 14px",
        borderBottom: `1px solid ${theme.border}`,
        background: `linear-gradient(180deg, ${theme.primaryGhost}, transparent)`,
        cursor: "grab",
        userSelect: "none",
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 8, minWidth: 0 }}>
        <img
          src={logo}
          alt="SKD"
          width={logoSize}
          height={logoSize}
          draggable={false}
          style={{ filter: `drop-shadow(0 0 6px ${theme.glow})` }}
        />
        <div style={{ minWidth: 0 }}>
          <div
            style={{
              fontWeight: 700,
              letterSpacing: 3,
              color: theme.primary,
              textShadow: `0 0 8px ${theme.glow}`,
              fontSize: compact ? 11 : 13,
              whiteSpace: "nowrap",
            }}
          >
            SKEL<span style={{ opacity: 0.45 }}>VAR</span>DUNE
          </div>
          {!compact && (
            <div style={{ fontSize: 9, letterSpacing: 2, color: theme.textDim }}>
              {SUBTITLE_PHRASES.map((phrase, i) => (
                <Fragment key={phrase}>
                  {i > 0 && " "}
                  <span style={{ whiteSpace: "nowrap" }}>{phrase}</span>
                </Fragment>
              ))}
            </div>
          )}
        </div>
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 8, flexShrink: 0, whiteSpace: "nowrap" }}>
        {threatCount > 0 && (
          <span
            ref={badge}
            style={{
              fontSize: 10,
              fontWeight: 700,
              letterSpacing: 1,
              padding: "2px 6px",
              color: theme.danger,
              background: `${theme.danger}18`,
              border: `1px solid ${theme.danger}35`,
              animation: BADGE_PULSE,
            }}
          >
            ⚠ {threatCount}
          </span>
        )}
        <Clock fontSize={compact ? 10 : 11} color={theme.primary} />
        <button style={button(theme.primary)} onClick={onOpenSettings}>
          ⚙
        </button>
        <button style={button(theme.accent)} onClick={onCollapse} title="Collapse to widget">
          ↙
        </button>
        <button style={button(theme.primary)} onClick={hideWindow} title="Minimize to tray">
          —
        </button>
        <button style={button(theme.danger)} onClick={closeWindow}>
          ✕
        </button>
      </div>
    </div>
  );
}
