// The fixed rows of the widget above its threat area, and its footer.
import type { CSSProperties } from "react";
import { formatBytes, formatRateShort } from "../format";
import type { BandwidthSample } from "../feeds/types";
import { openMakerPage } from "../frame/maker";
import { PulseDot } from "../theme/decorations";
import { LOGO_16 } from "../theme/images";
import type { Theme } from "../theme/themes";
import { closeWindow, hideWindow, startDragUnlessButton } from "../window/operations";
import { threatCountText } from "./widgetText";

const rule = (theme: Theme): CSSProperties => ({ borderBottom: `1px solid ${theme.borderDim}` });

export function WidgetBar({
  theme,
  onExpand,
  onOpenSettings,
}: {
  theme: Theme;
  onExpand(): void;
  onOpenSettings(): void;
}) {
  const buttons: [label: string, tooltip: string, action: () => void, colour: string][] = [
    ["↗", "Expand", onExpand, theme.textDim],
    ["⚙", "Settings", onOpenSettings, theme.textDim],
    ["—", "Minimize", hideWindow, theme.textDim],
    ["✕", "Close", closeWindow, theme.danger],
  ];
  return (
    <div
      onMouseDown={startDragUnlessButton}
      style={{
        ...rule(theme),
        padding: "4px 6px",
        cursor: "grab",
        display: "flex",
        justifyContent: "space-between",
        alignItems: "center",
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 5 }}>
        <img
          src={LOGO_16}
          alt="SKD"
          width={14}
          height={14}
          draggable={false}
          style={{ filter: `drop-shadow(0 0 4px ${theme.glow})` }}
        />
        <span
          style={{
            fontSize: 9,
            fontWeight: 700,
            letterSpacing: 2,
            color: theme.primary,
            textShadow: `0 0 6px ${theme.glow}`,
          }}
        >
          SKD
        </span>
      </div>
      <div style={{ display: "flex" }}>
        {buttons.map(([label, tooltip, action, colour]) => (
          <button
            key={tooltip}
            type="button"
            title={tooltip}
            onClick={action}
            style={{
              background: "transparent",
              border: "none",
              color: colour,
              fontSize: 10,
              padding: "0 3px",
              cursor: "pointer",
            }}
          >
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}

export function StatusBlock({
  theme,
  threatCount,
  connectionCount,
}: {
  theme: Theme;
  threatCount: number;
  connectionCount: number;
}) {
  const threatened = threatCount > 0;
  const colour = threatened ? theme.danger : theme.success;
  return (
    <div
      data-testid="widget-status"
      style={{
        ...rule(theme),
        padding: "6px 8px",
        background: threatened ? `${theme.danger}08` : `${theme.success}06`,
        transition: "background 0.3s",
      }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 5 }}>
        <PulseDot color={colour} size={7} glow={threatened ? 6 : 3} period={threatened ? "1s" : "3s"} />
        <span style={{ fontSize: 8, fontWeight: 700, letterSpacing: 1.5, color: colour }}>
          {threatened ? "THREATS DETECTED" : "ALL CLEAR"}
        </span>
      </div>
      <div style={{ fontSize: 8, color: theme.textDim, marginTop: 2 }}>
        <b style={{ color: colour }}>{threatCountText(threatCount)}</b> •{" "}
        <b style={{ color: theme.text }}>{connectionCount}</b> CONN
      </div>
    </div>
  );
}

export function TotalsBlock({
  theme,
  totals,
  newest,
}: {
  theme: Theme;
  totals: BandwidthSample;
  newest: BandwidthSample;
}) {
  const label: CSSProperties = { fontSize: 7, letterSpacing: 1, color: theme.textDim };
  const value = (colour: string): CSSProperties => ({
    fontSize: 10,
    fontWeight: 700,
    fontVariantNumeric: "tabular-nums",
    color: colour,
  });
  return (
    <div style={{ ...rule(theme), padding: "4px 8px" }}>
      <div style={{ display: "flex" }}>
        <div style={{ flex: 1, textAlign: "center" }}>
          <div style={label}>↓ IN</div>
          <div style={value(theme.primary)}>{formatBytes(totals.in ?? 0)}</div>
        </div>
        <div style={{ width: 1, background: theme.borderDim }} />
        <div style={{ flex: 1, textAlign: "center" }}>
          <div style={label}>↑ OUT</div>
          <div style={value(theme.accent)}>{formatBytes(totals.out ?? 0)}</div>
        </div>
      </div>
      <div style={{ display: "flex", justifyContent: "space-between", fontSize: 7, marginTop: 2 }}>
        <span style={{ color: `${theme.primary}99` }}>▼ {formatRateShort(newest.in)}</span>
        <span style={{ color: `${theme.accent}99` }}>▲ {formatRateShort(newest.out)}</span>
      </div>
    </div>
  );
}

export function CountersRow({
  theme,
  processCount,
  countryCount,
}: {
  theme: Theme;
  processCount: number;
  countryCount: number;
}) {
  return (
    <div style={{ ...rule(theme), padding: "4px 8px", fontSize: 8, display: "flex", justifyContent: "space-between" }}>
      <span style={{ color: theme.textDim }}>
        PROCS <b style={{ color: theme.info }}>{processCount ?? 0}</b>
      </span>
      <span style={{ color: theme.textDim }}>
        CC <b style={{ color: theme.warning }}>{countryCount ?? 0}</b>
      </span>
    </div>
  );
}

export function WidgetFooter({ theme }: { theme: Theme }) {
  return (
    <div
      style={{
        padding: "3px 8px",
        borderTop: `1px solid ${theme.borderDim}`,
        display: "flex",
        alignItems: "center",
        gap: 4,
      }}
    >
      <PulseDot color={theme.success} size={4} glow={3} period="2s" />
      <span style={{ flex: 1, fontSize: 7, letterSpacing: 1, color: `${theme.success}88` }}>SKELVARDUNE</span>
      <span onClick={openMakerPage} style={{ fontSize: 7, color: theme.primary, cursor: "pointer" }}>
        MIRTHWELL
      </span>
    </div>
  );
}
