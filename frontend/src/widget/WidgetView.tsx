import type { Connection } from "../contract";
import type { Theme } from "../theme/themes";
import type { BandwidthSample } from "../feeds/types";

export interface WidgetViewProps {
  theme: Theme;
  threatCount: number;
  threats: Connection[];
  flash: boolean;
  connections: Connection[];
  totals: BandwidthSample;
  processCount: number;
  countryCount: number;
  bandwidthHistory: BandwidthSample[];
  onExpand(): void;
  onOpenSettings(): void;
}

// Placeholder until the view is built.
export function WidgetView(_props: WidgetViewProps) {
  return null;
}
