import type { DnsEntry } from "../contract";
import type { Theme } from "../theme/themes";
import type { DisplayMode } from "../settings/types";

export interface DnsLogViewProps {
  theme: Theme;
  displayMode: DisplayMode;
  dnsLog: DnsEntry[];
}

// Placeholder until the view is built.
export function DnsLogView(_props: DnsLogViewProps) {
  return null;
}
