// The root view's model: settings, trusted set and the three feeds.
// The hooks below are called in page-start order; React runs their effects in
// the same order after the first draw:
//   settings written back -> connections fetched and followed -> DNS log the
//   same -> bandwidth followed -> capture auto-start -> window sized and
//   always-on-top set -> set_geo_enabled, set_notifications_enabled,
//   set_trusted_processes.
import { useEffect } from "react";
import { autoStartCapture } from "../capture/autoStart";
import type { DnsEntry } from "../contract";
import { ConnectionsFeed, DnsLogFeed, useListFeed, useListSource, type ListSource } from "../feeds/listFeed";
import type { ConnectionsSnapshot, Rows } from "../feeds/rows";
import type { BandwidthSample } from "../feeds/types";
import { useBandwidthFeed } from "../feeds/useBandwidthFeed";
import type { SettingsStore } from "../settings/types";
import { useNativePushes } from "../settings/useNativePushes";
import { useSettingsStore, useTrustedSet } from "../settings/useSettingsStore";
import type { WindowMode } from "../window/sizing";
import { useWindowPlacement } from "../window/useWindowPlacement";

// Everything the root view draws from: the settings, the trusted set and the
// three feeds, created once when the page starts.
export interface PageModel {
  settings: SettingsStore;
  trustedProcesses: ReadonlySet<string>;
  onTrustProcess(process: string): void;
  connections: ConnectionsSnapshot;
  // Read by the DNS tab only, so its updates redraw nothing while it is not shown.
  dnsLog: ListSource<Rows<DnsEntry>>;
  bandwidthHistory: BandwidthSample[];
  totals: BandwidthSample;
}

export function usePageModel(windowMode: WindowMode, settingsOpen: boolean): PageModel {
  const settings = useSettingsStore();
  const { trustedProcesses, onTrustProcess } = useTrustedSet();
  const connections = useListFeed(ConnectionsFeed);
  const dnsLog = useListSource(DnsLogFeed);
  const { bandwidthHistory, totals } = useBandwidthFeed();
  useEffect(() => {
    void autoStartCapture();
  }, []);
  useWindowPlacement(windowMode, settings.displayMode, settingsOpen, settings.alwaysOnTop);
  useNativePushes(settings.geoEnabled, settings.notifications, trustedProcesses);

  return { settings, trustedProcesses, onTrustProcess, connections, dnsLog, bandwidthHistory, totals };
}
