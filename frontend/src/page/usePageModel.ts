import type { Connection, DnsEntry } from "../contract";
import type { BandwidthSample } from "../feeds/types";
import type { SettingsStore } from "../settings/types";

export type WindowMode = "main" | "widget";

// Everything the root view draws from: the settings, the trusted set and the
// three feeds, created once when the page starts.
export interface PageModel {
  settings: SettingsStore;
  trustedProcesses: ReadonlySet<string>;
  onTrustProcess(process: string): void;
  connections: Connection[];
  dnsLog: DnsEntry[];
  bandwidthHistory: BandwidthSample[];
  totals: BandwidthSample;
  clock: Date;
}

// Placeholder until the settings store and feeds are built.
export function usePageModel(_windowMode: WindowMode, _settingsOpen: boolean): PageModel {
  throw new Error("not built yet");
}
