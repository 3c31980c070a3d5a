// Small pieces the list rows share.
import type { Connection } from "../contract";
import { formatBytes } from "../format";
import type { Theme } from "../theme/themes";

export const ELLIPSIS = { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" } as const;

export function NoTraffic({ theme }: { theme: Theme }) {
  return <span style={{ fontSize: 10, color: theme.textDim }}>{"\u2014"}</span>;
}

export const bytesIn = (conn: Connection, theme: Theme) => (
  <span style={{ color: theme.primary }}>{`\u2193${formatBytes(conn.bytesIn ?? 0)}`}</span>
);

export const bytesOut = (conn: Connection, theme: Theme) => (
  <span style={{ color: theme.accent }}>{`\u2191${formatBytes(conn.bytesOut ?? 0)}`}</span>
);
