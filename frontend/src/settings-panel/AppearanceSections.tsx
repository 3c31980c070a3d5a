import { THEMES, THEME_KEYS, themeFor, type Theme } from "../theme/themes";
import { displayModeOf, type DisplayMode, type SettingsStore } from "../settings/types";

// Each button wears its own theme's colours, whatever the current theme.
export function ThemeButtons({ settings }: { settings: SettingsStore }) {
  const current = themeFor(settings.themeName);
  return (
    <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr 1fr", gap: 6 }}>
      {THEME_KEYS.map((key) => {
        const own: Theme = THEMES[key];
        const selected = own === current;
        return (
          <button
            key={key}
            type="button"
            aria-pressed={selected}
            onClick={() => settings.setThemeName(key)}
            style={{
              background: own.surface,
              color: own.primary,
              fontSize: 11,
              fontWeight: 700,
              letterSpacing: 1,
              padding: "10px 8px",
              borderRadius: 3,
              border: `2px solid ${selected ? own.primary : own.border}`,
              boxShadow: selected ? `0 0 12px ${own.glow}` : "none",
              transition: "all 0.2s",
              cursor: "pointer",
            }}
          >
            <div
              style={{
                width: "100%",
                height: 4,
                borderRadius: 2,
                background: `linear-gradient(90deg, ${own.primary}, ${own.accent})`,
                marginBottom: 6,
              }}
            />
            {own.name}
          </button>
        );
      })}
    </div>
  );
}

const DISPLAY_MODES: readonly { mode: DisplayMode; label: string; description: string }[] = [
  { mode: "compact", label: "ULTRA COMPACT", description: "Minimal — just process, destination, and threat score" },
  { mode: "normal", label: "NORMAL", description: "Process, hostname, org, country, traffic, threat meter" },
  { mode: "expanded", label: "EXPANDED", description: "Full detail — all fields visible, inline flags" },
];

export function DisplayModeButtons({ theme, settings }: { theme: Theme; settings: SettingsStore }) {
  const current = displayModeOf(settings.displayMode);
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
      {DISPLAY_MODES.map(({ mode, label, description }) => {
        const selected = mode === current;
        return (
          <button
            key={mode}
            type="button"
            aria-pressed={selected}
            onClick={() => settings.setDisplayMode(mode)}
            style={{
              textAlign: "left",
              padding: "8px 10px",
              borderRadius: 3,
              border: `1px solid ${selected ? `${theme.primary}50` : theme.borderDim}`,
              background: selected ? theme.primaryGhost : "none",
              transition: "all 0.2s",
              cursor: "pointer",
            }}
          >
            <div
              style={{
                fontSize: 12,
                fontWeight: 700,
                letterSpacing: 1,
                color: selected ? theme.primary : theme.textBright,
              }}
            >
              {label}
            </div>
            <div style={{ fontSize: 10, color: theme.textDim, marginTop: 2 }}>{description}</div>
          </button>
        );
      })}
    </div>
  );
}
