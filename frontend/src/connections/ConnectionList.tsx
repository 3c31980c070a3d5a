import type { Connection } from "../contract";
import type { Theme } from "../theme/themes";
import type { DisplayMode } from "../settings/types";

export interface ConnectionListProps {
  connections: Connection[];
  theme: Theme;
  displayMode: DisplayMode;
  onSelectConn(connection: Connection): void;
  trustedProcesses: ReadonlySet<string>;
  onTrustProcess(process: string): void;
}

// Placeholder until the view is built.
export function ConnectionList(_props: ConnectionListProps) {
  return null;
}
