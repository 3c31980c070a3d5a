// How each stored text becomes a setting and how a setting is written back.
// Plain functions over texts, so the reading table can be tested case by case.
import type { Settings } from "./types";

export const SETTING_KEYS = {
  themeName: "skd-theme",
  displayMode: "skd-display",
  opacity: "skd-opacity",
  alwaysOnTop: "skd-ontop",
  notifications: "skd-notify",
  geoEnabled: "skd-geo-enabled",
  promiscEnabled: "skd-promisc",
} as const satisfies Record<keyof Settings, string>;

export const TRUSTED_KEY = "skd-trusted";

export const DEFAULT_SETTINGS: Settings = {
  themeName: "ironman",
  displayMode: "normal",
  opacity: 1,
  alwaysOnTop: false,
  notifications: true,
  geoEnabled: false,
  promiscEnabled: false,
};

// Absent or empty gives the default; any other text is kept as it is, even one
// that names no theme or mode (the views fall back, the store keeps the text).
function textOr(stored: string | null, fallback: string): string {
  return stored ? stored : fallback;
}

// The decimal number at the start of the text, as parseFloat reads it; no
// number or 0 gives full opacity.
export function readOpacity(stored: string | null): number {
  const value = stored === null ? NaN : parseFloat(stored);
  return Number.isNaN(value) || value === 0 ? DEFAULT_SETTINGS.opacity : value;
}

export function readSettings(read: (key: string) => string | null): Settings {
  return {
    themeName: textOr(read(SETTING_KEYS.themeName), DEFAULT_SETTINGS.themeName),
    displayMode: textOr(read(SETTING_KEYS.displayMode), DEFAULT_SETTINGS.displayMode),
    opacity: readOpacity(read(SETTING_KEYS.opacity)),
    alwaysOnTop: read(SETTING_KEYS.alwaysOnTop) === "true",
    // On unless switched off explicitly.
    notifications: read(SETTING_KEYS.notifications) !== "false",
    geoEnabled: read(SETTING_KEYS.geoEnabled) === "true",
    promiscEnabled: read(SETTING_KEYS.promiscEnabled) === "true",
  };
}

// The normal stored form: "true"/"false", the shortest decimal of a number
// (JavaScript's own number text: 1, 0.35), texts unchanged.
export function storedForm(value: string | number | boolean): string {
  return String(value);
}

// The trusted names as stored: a JSON array of texts, each lower-cased. Anything
// else (no key, text that is not JSON, another JSON type, a non-text element)
// is the empty set.
export function readTrusted(stored: string | null): string[] {
  if (stored === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed) || !parsed.every((name) => typeof name === "string")) return [];
  return parsed.map((name: string) => name.toLowerCase());
}

// Trusting a trusted name again takes the trust back; a new name goes last.
export function toggleTrusted(trusted: readonly string[], process: string): string[] {
  const name = process.toLowerCase();
  return trusted.includes(name) ? trusted.filter((n) => n !== name) : [...trusted, name];
}
