// The seven settings and the trusted set, read once when the page starts and
// written back to local storage after the first draw and on every change.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { readSettings, readTrusted, SETTING_KEYS, storedForm, toggleTrusted, TRUSTED_KEY } from "./rules";
import { readStored, writeStored } from "./storage";
import type { SettingsStore } from "./types";

function useWriteBack(key: string, value: string | number | boolean): void {
  useEffect(() => writeStored(key, storedForm(value)), [key, value]);
}

export function useSettingsStore(): SettingsStore {
  const [initial] = useState(() => readSettings(readStored));
  const [themeName, setThemeName] = useState(initial.themeName);
  const [displayMode, setDisplayMode] = useState(initial.displayMode);
  const [opacity, setOpacity] = useState(initial.opacity);
  const [alwaysOnTop, setAlwaysOnTop] = useState(initial.alwaysOnTop);
  const [notifications, setNotifications] = useState(initial.notifications);
  const [geoEnabled, setGeoEnabled] = useState(initial.geoEnabled);
  const [promiscEnabled, setPromiscEnabled] = useState(initial.promiscEnabled);

  useWriteBack(SETTING_KEYS.themeName, themeName);
  useWriteBack(SETTING_KEYS.displayMode, displayMode);
  useWriteBack(SETTING_KEYS.opacity, opacity);
  useWriteBack(SETTING_KEYS.alwaysOnTop, alwaysOnTop);
  useWriteBack(SETTING_KEYS.notifications, notifications);
  useWriteBack(SETTING_KEYS.geoEnabled, geoEnabled);
  useWriteBack(SETTING_KEYS.promiscEnabled, promiscEnabled);

  return useMemo(
    () => ({
      themeName,
      displayMode,
      opacity,
      alwaysOnTop,
      notifications,
      geoEnabled,
      promiscEnabled,
      setThemeName,
      setDisplayMode,
      setOpacity,
      setAlwaysOnTop,
      setNotifications,
      setGeoEnabled,
      setPromiscEnabled,
    }),
    [themeName, displayMode, opacity, alwaysOnTop, notifications, geoEnabled, promiscEnabled],
  );
}

export interface TrustedSet {
  trustedProcesses: ReadonlySet<string>;
  onTrustProcess(process: string): void;
}

// The lower-cased names the user trusts, in the order they were added.
export function useTrustedSet(): TrustedSet {
  const [trustedProcesses, setTrusted] = useState<ReadonlySet<string>>(
    () => new Set(readTrusted(readStored(TRUSTED_KEY))),
  );
  // Two toggles between renders must each see the other's result.
  const current = useRef(trustedProcesses);

  const onTrustProcess = useCallback((process: string) => {
    const next = toggleTrusted([...current.current], process);
    writeStored(TRUSTED_KEY, JSON.stringify(next));
    current.current = new Set(next);
    setTrusted(current.current);
  }, []);

  return useMemo(() => ({ trustedProcesses, onTrustProcess }), [trustedProcesses, onTrustProcess]);
}
