import type { Connection } from "../contract";
import type { Theme } from "../theme/themes";

export interface ConnectionDetailsProps {
  connection: Connection;
  theme: Theme;
  onClose(): void;
  isTrusted: boolean;
  onTrustProcess(process: string): void;
}

// Placeholder until the view is built.
export function ConnectionDetails(_props: ConnectionDetailsProps) {
  return null;
}
