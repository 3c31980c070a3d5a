// The five colour themes. Roles are keys of one record, in this order everywhere.
// primary, accent, success, warning, danger, info and text are always #rrggbb:
// views append a two-digit alpha to them (`${theme.danger}60`).
export interface Theme {
  name: string;
  bg: string;
  surface: string;
  primary: string;
  primaryDim: string;
  primaryGhost: string;
  accent: string;
  success: string;
  warning: string;
  danger: string;
  info: string;
  text: string;
  textBright: string;
  textDim: string;
  border: string;
  borderDim: string;
  glow: string;
  scanline: string;
  cornerAccent: string;
}

export const THEMES = {
  ironman: {
    name: "Iron Man",
    bg: "radial-gradient(ellipse at 25% 15%, rgba(0,30,60,0.95) 0%, rgba(3,3,12,0.98) 70%)",
    surface: "rgba(0,8,18,0.88)",
    primary: "#00dcff",
    primaryDim: "rgba(0,220,255,0.3)",
    primaryGhost: "rgba(0,220,255,0.06)",
    accent: "#ff3366",
    success: "#00ff88",
    warning: "#ffaa00",
    danger: "#ff3355",
    info: "#aa88ff",
    text: "#b0e0ff",
    textBright: "#cce8ff",
    textDim: "rgba(0,220,255,0.45)",
    border: "rgba(0,220,255,0.18)",
    borderDim: "rgba(0,220,255,0.08)",
    glow: "rgba(0,220,255,0.15)",
    scanline: "rgba(0,220,255,0.5)",
    cornerAccent: "#00dcff",
  },
  stealth: {
    name: "Stealth",
    bg: "radial-gradient(ellipse at 50% 50%, rgba(18,18,18,1) 0%, rgba(8,8,8,1) 70%)",
    surface: "rgba(12,12,12,0.95)",
    primary: "#888888",
    primaryDim: "rgba(136,136,136,0.3)",
    primaryGhost: "rgba(136,136,136,0.04)",
    accent: "#cc4444",
    success: "#66aa66",
    warning: "#aa8844",
    danger: "#cc4444",
    info: "#8888aa",
    text: "#999999",
    textBright: "#cccccc",
    textDim: "rgba(255,255,255,0.38)",
    border: "rgba(255,255,255,0.12)",
    borderDim: "rgba(255,255,255,0.06)",
    glow: "rgba(255,255,255,0.03)",
    scanline: "rgba(136,136,136,0.3)",
    cornerAccent: "#555555",
  },
  cyberpunk: {
    name: "Cyberpunk",
    bg: "radial-gradient(ellipse at 20% 80%, rgba(30,0,50,0.95) 0%, rgba(5,0,10,0.98) 70%)",
    surface: "rgba(15,0,25,0.9)",
    primary: "#ff00ff",
    primaryDim: "rgba(255,0,255,0.3)",
    primaryGhost: "rgba(255,0,255,0.06)",
    accent: "#00ffaa",
    success: "#00ffaa",
    warning: "#ffff00",
    danger: "#ff0044",
    info: "#00ccff",
    text: "#ddaaff",
    textBright: "#ffccff",
    textDim: "rgba(255,0,255,0.45)",
    border: "rgba(255,0,255,0.2)",
    borderDim: "rgba(255,0,255,0.08)",
    glow: "rgba(255,0,255,0.15)",
    scanline: "rgba(255,0,255,0.4)",
    cornerAccent: "#ff00ff",
  },
  light: {
    name: "Light",
    bg: "linear-gradient(180deg, #f0f4f8 0%, #e2e8f0 100%)",
    surface: "rgba(255,255,255,0.95)",
    primary: "#0066cc",
    primaryDim: "rgba(0,102,204,0.3)",
    primaryGhost: "rgba(0,102,204,0.05)",
    accent: "#cc3366",
    success: "#22884a",
    warning: "#cc7700",
    danger: "#cc2244",
    info: "#6644aa",
    text: "#334155",
    textBright: "#0f172a",
    textDim: "rgba(0,0,0,0.45)",
    border: "rgba(0,0,0,0.15)",
    borderDim: "rgba(0,0,0,0.06)",
    glow: "rgba(0,102,204,0.08)",
    scanline: "rgba(0,102,204,0.15)",
    cornerAccent: "#0066cc",
  },
  matrix: {
    name: "Matrix",
    bg: "radial-gradient(ellipse at 50% 30%, rgba(0,15,0,0.98) 0%, rgba(0,3,0,1) 70%)",
    surface: "rgba(0,8,0,0.9)",
    primary: "#00ff41",
    primaryDim: "rgba(0,255,65,0.3)",
    primaryGhost: "rgba(0,255,65,0.05)",
    accent: "#00cc33",
    success: "#00ff41",
    warning: "#88ff00",
    danger: "#ff3300",
    info: "#44ff88",
    text: "#33cc55",
    textBright: "#66ff88",
    textDim: "rgba(0,255,65,0.4)",
    border: "rgba(0,255,65,0.15)",
    borderDim: "rgba(0,255,65,0.07)",
    glow: "rgba(0,255,65,0.1)",
    scanline: "rgba(0,255,65,0.4)",
    cornerAccent: "#00ff41",
  },
} as const satisfies Record<string, Theme>;

export type ThemeKey = keyof typeof THEMES;

export const THEME_KEYS = Object.keys(THEMES) as ThemeKey[];

// A key that names no theme (an edited store) shows "ironman"; the stored key stays.
export function themeFor(key: string): Theme {
  return Object.hasOwn(THEMES, key) ? THEMES[key as ThemeKey] : THEMES.ironman;
}
