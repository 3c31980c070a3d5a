import type { ReactNode } from "react";
import { overlayHeadStyle, overlayStyle } from "../details/overlayStyle";
import type { SettingsStore } from "../settings/types";
import { LOGO_24 } from "../theme/images";
import type { Theme } from "../theme/themes";
import { DisplayModeButtons, ThemeButtons } from "./AppearanceSections";
import { CaptureEngineSection } from "./CaptureEngineSection";
import { ExportSection } from "./ExportSection";
import { WindowSection } from "./WindowSection";

export interface SettingsPanelProps {
  theme: Theme;
  settings: SettingsStore;
  onClose(): void;
}

// Every setting of the page, over everything else. The root view mounts it anew
// at each opening, so its requests, messages and typed key start fresh.
export function SettingsPanel({ theme, settings, onClose }: SettingsPanelProps) {
  return (
    <div data-testid="settings-panel" style={overlayStyle(theme, 30, 15, "fadeIn 0.15s ease")}>
      <div style={overlayHeadStyle(theme)}>
        <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
          <img
            src={LOGO_24}
            width={20}
            height={20}
            alt="SKD"
            style={{ filter: `drop-shadow(0 0 4px ${theme.glow})` }}
          />
          <span style={{ fontSize: 11, fontWeight: 700, letterSpacing: 3, color: theme.primary }}>SKELVARDUNE</span>
        </div>
        <button
          type="button"
          onClick={onClose}
          style={{
            fontSize: 10,
            padding: "3px 10px",
            color: theme.primary,
            background: theme.primaryGhost,
            border: `1px solid ${theme.border}`,
            borderRadius: 2,
            cursor: "pointer",
          }}
        >
          ✕
        </button>
      </div>
      <div style={{ padding: "12px 14px", display: "flex", flexDirection: "column", gap: 16 }}>
        <Section theme={theme} caption="THEME">
          <ThemeButtons settings={settings} />
        </Section>
        <Section theme={theme} caption="DISPLAY MODE">
          <DisplayModeButtons theme={theme} settings={settings} />
        </Section>
        <Section theme={theme} caption="WINDOW">
          <WindowSection theme={theme} settings={settings} />
        </Section>
        <Section theme={theme} caption="CAPTURE ENGINE">
          <CaptureEngineSection theme={theme} settings={settings} />
        </Section>
        <Section theme={theme} caption="EXPORT">
          <ExportSection theme={theme} />
        </Section>
      </div>
    </div>
  );
}

function Section({ theme, caption, children }: { theme: Theme; caption: string; children: ReactNode }) {
  return (
    <section>
      <div style={{ fontSize: 10, letterSpacing: 2, color: theme.textDim, marginBottom: 8 }}>{caption}</div>
      {children}
    </section>
  );
}
