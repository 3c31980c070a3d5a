import type { CSSProperties } from "react";
import { CRITICAL_SCORE } from "../contract";
import { platformTexts } from "../platform/platformTexts";
import type { Theme } from "../theme/themes";
import type { SettingsStore } from "../settings/types";
import { SwitchRow } from "./SwitchRow";
import { panelBox, rowTitle } from "./panelStyles";

export function percentText(opacity: number): string {
  return `${Math.round(opacity * 100)}%`;
}

export function WindowSection({ theme, settings }: { theme: Theme; settings: SettingsStore }) {
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
      <div style={panelBox(theme, "8px 10px")}>
        <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
          <span style={rowTitle(theme)}>Opacity</span>
          <span
            data-testid="opacity-value"
            style={{ fontSize: 11, color: theme.primary, fontVariantNumeric: "tabular-nums" }}
          >
            {percentText(settings.opacity)}
          </span>
        </div>
        <input
          type="range"
          className="theme-slider"
          aria-label="Opacity"
          min={0.3}
          max={1}
          step={0.05}
          value={settings.opacity}
          onChange={(event) => settings.setOpacity(Number(event.currentTarget.value))}
          style={
            {
              display: "block",
              width: "100%",
              height: 4,
              // The 12 px knob reaches 4 px beyond the track on each side: the
              // margins keep it off the value line and the end labels.
              margin: "8px 0",
              appearance: "none",
              background: `${theme.primary}30`,
              borderRadius: 2,
              accentColor: theme.primary,
              "--slider-thumb": theme.primary,
              outline: "none",
              cursor: "pointer",
            } as CSSProperties
          }
        />
        <div style={{ display: "flex", justifyContent: "space-between", fontSize: 9, color: theme.textDim }}>
          <span>30%</span>
          <span>100%</span>
        </div>
      </div>
      <SwitchRow
        theme={theme}
        title="Always On Top"
        description="Keep window above all other windows"
        on={settings.alwaysOnTop}
        onColour={theme.success}
        onToggle={() => settings.setAlwaysOnTop(!settings.alwaysOnTop)}
      />
      <SwitchRow
        theme={theme}
        title={platformTexts.notificationsRowTitle}
        description={`Toast alert when a new high-severity threat (score ≥ ${CRITICAL_SCORE}) appears`}
        on={settings.notifications}
        onColour={theme.success}
        onToggle={() => settings.setNotifications(!settings.notifications)}
      />
    </div>
  );
}
