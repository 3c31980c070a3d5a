// The "dns" tab: every captured DNS message as a table row, oldest first, as sent.
import { memo, useState } from "react";
import type { DnsEntry } from "../contract";
import { NO_ROWS, type Rows } from "../feeds/rows";
import { StickyHead } from "../lists/StickyHead";
import { VirtualRows } from "../lists/VirtualRows";
import type { DisplayMode } from "../settings/types";
import type { Theme } from "../theme/themes";
import { dnsColumns, dnsGridClass, dnsLine } from "./columns";
import { DnsRow } from "./DnsRow";
import { createFadeTracker } from "./fadeIn";

export interface DnsLogViewProps {
  theme: Theme;
  displayMode: DisplayMode;
  dnsLog: Rows<DnsEntry>;
}

const ROW_ESTIMATE = 25;
// Memoised: the root redraws every second (bandwidth) while the list
// it hands down stays the same.
export const DnsLogView = memo(function DnsLogView({ theme, displayMode, dnsLog }: DnsLogViewProps) {
  const log = dnsLog ?? NO_ROWS;
  const { keys } = log;
  const [fades] = useState(() => createFadeTracker());
  fades.update(keys);

  return (
    <VirtualRows
      keys={keys}
      estimateSize={ROW_ESTIMATE}
      layoutKey={displayMode}
      head={<DnsHead theme={theme} displayMode={displayMode} />}
      placeholder={
        <div style={{ fontSize: 11, color: theme.textDim, textAlign: "center", padding: "24px 14px" }}>
          No DNS queries captured yet. Start packet capture in Settings to see DNS traffic.
        </div>
      }
      renderRow={(index, firstVisible) => (
        <DnsRow
          entry={log.at(index)}
          rowKey={keys[index]}
          displayMode={displayMode}
          theme={theme}
          fades={fades}
          placeInView={index - firstVisible}
        />
      )}
    />
  );
});

function DnsHead({ theme, displayMode }: { theme: Theme; displayMode: DisplayMode }) {
  return (
    <StickyHead theme={theme} className={dnsGridClass(displayMode)} style={dnsLine(theme)}>
      {dnsColumns(displayMode).map((caption) => (
        <span key={caption} style={{ fontSize: 9, fontWeight: 700, letterSpacing: 1.5, color: theme.textDim }}>
          {caption}
        </span>
      ))}
    </StickyHead>
  );
}
