import type { Theme } from "../theme/themes";
import type { SettingsStore } from "../settings/types";

export interface SettingsPanelProps {
  theme: Theme;
  settings: SettingsStore;
  onClose(): void;
}

// Placeholder until the view is built.
export function SettingsPanel(_props: SettingsPanelProps) {
  return null;
}
