// The user's settings as the page keeps them (local storage), with their setters.
export type DisplayMode = "compact" | "normal" | "expanded";

export interface Settings {
  // Stored texts as read: a key that names no theme or mode is shown as
  // "ironman" / "normal" but kept unchanged until the user picks another.
  themeName: string;
  displayMode: string;
  opacity: number;
  alwaysOnTop: boolean;
  notifications: boolean;
  geoEnabled: boolean;
  promiscEnabled: boolean;
}

export interface SettingsSetters {
  setThemeName(value: string): void;
  setDisplayMode(value: string): void;
  setOpacity(value: number): void;
  setAlwaysOnTop(value: boolean): void;
  setNotifications(value: boolean): void;
  setGeoEnabled(value: boolean): void;
  setPromiscEnabled(value: boolean): void;
}

export type SettingsStore = Settings & SettingsSetters;

const DISPLAY_MODES: readonly DisplayMode[] = ["compact", "normal", "expanded"];

export function displayModeOf(text: string): DisplayMode {
  return (DISPLAY_MODES as readonly string[]).includes(text) ? (text as DisplayMode) : "normal";
}
