// One DNS log entry. The fade is settled when the row mounts and kept for its
// life, so later draws (updates, scrolling) never restart it.
import { memo, useState } from "react";
import type { DnsEntry } from "../contract";
import type { DisplayMode } from "../settings/types";
import type { Theme } from "../theme/themes";
import { dnsGridClass, dnsLine } from "./columns";
import type { FadeTracker } from "./fadeIn";

export interface DnsRowProps {
  entry: DnsEntry;
  rowKey: string;
  displayMode: DisplayMode;
  theme: Theme;
  fades: FadeTracker;
  // Rows between the first row in view and this one; read only when the row mounts.
  placeInView: number;
}

function DnsRowView({ entry, rowKey, displayMode, theme, fades, placeInView }: DnsRowProps) {
  const [delay] = useState(() => fades.delayFor(rowKey, placeInView));
  const suspicious = entry.suspicious === true;
  return (
    <div
      data-testid="dns-row"
      className={`dns-row ${dnsGridClass(displayMode)}`}
      style={{
        ...dnsLine(theme),
        background: suspicious ? `${theme.danger}05` : undefined,
        animation: delay === null ? undefined : `fadeIn 0.2s ease ${delay}s both`,
      }}
    >
      <span
        title={entry.domain}
        className="t11 cut"
        style={{
          color: suspicious ? theme.danger : theme.text,
          fontWeight: suspicious ? 700 : undefined,
        }}
      >
        {suspicious ? `\u{1F6A8} ${entry.domain}` : entry.domain}
      </span>
      <span className="dns-type" style={{ color: entry.type === "AAAA" ? theme.info : theme.success }}>
        {entry.type}
      </span>
      {/* An IPv6 answer is longer than its column: cut, whole in the tooltip. */}
      <span title={entry.ip} className="t11 cut" style={{ color: theme.textDim }}>
        {entry.ip}
      </span>
      {displayMode !== "compact" && (
        <span title={entry.process} className="t11 cut" style={{ color: theme.textDim }}>
          {entry.process}
        </span>
      )}
    </div>
  );
}

const sameEntry = (a: DnsEntry, b: DnsEntry): boolean =>
  a === b ||
  (a.domain === b.domain &&
    a.type === b.type &&
    a.ip === b.ip &&
    a.process === b.process &&
    a.suspicious === b.suspicious);

// The place in view only matters at mount, so it does not redraw a row.
export const DnsRow = memo(
  DnsRowView,
  (before, after) =>
    before.rowKey === after.rowKey &&
    before.displayMode === after.displayMode &&
    before.theme === after.theme &&
    before.fades === after.fades &&
    sameEntry(before.entry, after.entry),
);
