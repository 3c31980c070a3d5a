import { useDeferredValue, useMemo, useState } from "react";
import { ConnectionList } from "./connections/ConnectionList";
import type { Connection } from "./contract";
import { threatRows } from "./feeds/rows";
import { ConnectionDetails } from "./details/ConnectionDetails";
import { DnsLogTab } from "./dns/DnsLogTab";
import { BandwidthChart } from "./frame/BandwidthChart";
import { Footer } from "./frame/Footer";
import { rootBoxStyle } from "./frame/rootBox";
import { StatsBar } from "./frame/StatsBar";
import { TabBar, type TabId } from "./frame/TabBar";
import { TitleBar } from "./frame/TitleBar";
import { useThreatFlash } from "./frame/useThreatFlash";
import { usePageModel } from "./page/usePageModel";
import { SettingsPanel } from "./settings-panel/SettingsPanel";
import { displayModeOf } from "./settings/types";
import { ScanLine, CornerAccents } from "./theme/decorations";
import { themeFor } from "./theme/themes";
import { ThreatList } from "./threats/ThreatList";
import { WidgetView } from "./widget/WidgetView";
import type { WindowMode } from "./window/sizing";

// The whole interface. It owns the page's state and hands values and operations
// down. The lists come indexed (order, counts, what the threat filter reads);
// the threats are derived once per list or trusted set, so the bandwidth feed
// redraws the frame without touching the lists. The clock keeps its own time.
export function App() {
  const [windowMode, setWindowMode] = useState<WindowMode>("main");
  const [tab, setTab] = useState<TabId>("connections");
  // The content follows the tab a moment later, drawn in slices: the tab bar
  // answers a click at once instead of after the new list is built and laid out.
  const shownTab = useDeferredValue(tab);
  // The record as it was when chosen: later list updates do not change it.
  const [selected, setSelected] = useState<Connection | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const model = usePageModel(windowMode, settingsOpen);
  const { settings, connections, trustedProcesses, onTrustProcess } = model;

  const theme = themeFor(settings.themeName);
  const displayMode = displayModeOf(settings.displayMode);
  const threats = useMemo(() => threatRows(connections, trustedProcesses), [connections, trustedProcesses]);
  const threatCount = threats.keys.length;
  const { processCount, countryCount } = connections.index;
  const connectionCount = connections.index.keys.length;
  const flash = useThreatFlash(threatCount);
  const flashShown = flash && threatCount > 0;

  const openSettings = () => setSettingsOpen(true);
  const settingsPanel = settingsOpen && (
    <SettingsPanel theme={theme} settings={settings} onClose={() => setSettingsOpen(false)} />
  );

  if (windowMode === "widget") {
    return (
      <div style={{ ...rootBoxStyle(theme, settings.opacity, flashShown), borderRadius: 4 }}>
        {settingsPanel}
        <WidgetView
          theme={theme}
          threatCount={threatCount}
          threats={threats}
          flash={flash}
          connectionCount={connectionCount}
          totals={model.totals}
          processCount={processCount}
          countryCount={countryCount}
          bandwidthHistory={model.bandwidthHistory}
          onExpand={() => setWindowMode("main")}
          onOpenSettings={openSettings}
        />
      </div>
    );
  }

  const selectTab = (id: TabId) => {
    setTab(id);
    setSelected(null);
  };
  return (
    <div
      style={{
        ...rootBoxStyle(theme, settings.opacity, flashShown),
        animation: flashShown ? "alertPulse 0.3s ease 3" : undefined,
      }}
    >
      <ScanLine theme={theme} />
      <CornerAccents theme={theme} />
      {settingsPanel}
      {selected && (
        <ConnectionDetails
          connection={selected}
          theme={theme}
          onClose={() => setSelected(null)}
          isTrusted={trustedProcesses.has((selected.process ?? "").toLowerCase())}
          onTrustProcess={onTrustProcess}
        />
      )}
      <TitleBar
        theme={theme}
        displayMode={displayMode}
        threatCount={threatCount}
        onOpenSettings={openSettings}
        onCollapse={() => setWindowMode("widget")}
      />
      <StatsBar
        theme={theme}
        displayMode={displayMode}
        totals={model.totals}
        connectionCount={connectionCount}
        processCount={processCount}
        countryCount={countryCount}
      />
      <BandwidthChart theme={theme} displayMode={displayMode} bandwidthHistory={model.bandwidthHistory} />
      <TabBar theme={theme} tab={tab} threatCount={threatCount} onSelectTab={selectTab} />
      <div style={{ flex: 1, minHeight: 0, overflowY: "auto" }}>
        {shownTab === "connections" && (
          <ConnectionList
            connections={connections.sorted}
            theme={theme}
            displayMode={displayMode}
            onSelectConn={setSelected}
            trustedProcesses={trustedProcesses}
            onTrustProcess={onTrustProcess}
          />
        )}
        {shownTab === "threats" && (
          <ThreatList
            threats={threats}
            theme={theme}
            displayMode={displayMode}
            onSelectConn={setSelected}
            onTrustProcess={onTrustProcess}
          />
        )}
        {shownTab === "dns" && <DnsLogTab theme={theme} displayMode={displayMode} source={model.dnsLog} />}
      </div>
      <Footer theme={theme} displayMode={displayMode} />
    </div>
  );
}
