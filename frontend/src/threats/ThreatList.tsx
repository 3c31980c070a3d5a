import type { Connection } from "../contract";
import type { Theme } from "../theme/themes";
import type { DisplayMode } from "../settings/types";

export interface ThreatListProps {
  threats: Connection[];
  theme: Theme;
  displayMode: DisplayMode;
  onSelectConn(connection: Connection): void;
  onTrustProcess(process: string): void;
}

// Placeholder until the view is built.
export function ThreatList(_props: ThreatListProps) {
  return null;
}
