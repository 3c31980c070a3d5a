import type { Connection } from "../contract";
import type { Rows } from "../feeds/rows";
import type { BandwidthSample } from "../feeds/types";
import type { Theme } from "../theme/themes";
import { CountersRow, StatusBlock, TotalsBlock, WidgetBar, WidgetFooter } from "./WidgetParts";
import { Sparkline } from "./Sparkline";
import { WidgetThreats } from "./WidgetThreats";

export interface WidgetViewProps {
  theme: Theme;
  threatCount: number;
  threats: Rows<Connection>;
  // Colours the root box's border (drawn by the root view), not this view.
  flash: boolean;
  connectionCount: number;
  totals: BandwidthSample;
  processCount: number;
  countryCount: number;
  bandwidthHistory: BandwidthSample[];
  onExpand(): void;
  onOpenSettings(): void;
}

const NO_TRAFFIC: BandwidthSample = { in: 0, out: 0 };

// The small summary of the widget mode. It keeps no state: everything comes
// from the root view's feeds.
export function WidgetView(props: WidgetViewProps) {
  const { theme, threatCount, threats, connectionCount, totals, bandwidthHistory } = props;
  const newest = bandwidthHistory[bandwidthHistory.length - 1] ?? NO_TRAFFIC;
  return (
    <div
      data-testid="widget-view"
      style={{ display: "flex", flexDirection: "column", height: "100%", fontSize: 9, userSelect: "none" }}
    >
      <WidgetBar theme={theme} onExpand={props.onExpand} onOpenSettings={props.onOpenSettings} />
      <StatusBlock theme={theme} threatCount={threatCount} connectionCount={connectionCount} />
      <TotalsBlock theme={theme} totals={totals ?? NO_TRAFFIC} newest={newest} />
      <Sparkline history={bandwidthHistory} theme={theme} />
      <CountersRow theme={theme} processCount={props.processCount} countryCount={props.countryCount} />
      <WidgetThreats theme={theme} threats={threats} threatCount={threatCount} />
      <WidgetFooter theme={theme} />
    </div>
  );
}
