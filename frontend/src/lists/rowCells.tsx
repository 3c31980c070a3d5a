// Small pieces the list rows share.
import type { Connection } from "../contract";
import { formatBytes } from "../format";
import type { Theme } from "../theme/themes";

import "./rows.css";

export function NoTraffic({ theme }: { theme: Theme }) {
  return (
    <span className="t10" style={{ color: theme.textDim }}>
      {"\u2014"}
    </span>
  );
}

export const bytesIn = (conn: Connection, theme: Theme) => (
  <span style={{ color: theme.primary }}>{`\u2193${formatBytes(conn.bytesIn ?? 0)}`}</span>
);

export const bytesOut = (conn: Connection, theme: Theme) => (
  <span style={{ color: theme.accent }}>{`\u2191${formatBytes(conn.bytesOut ?? 0)}`}</span>
);
