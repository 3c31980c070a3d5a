// The "connections" tab: every connection, the most suspicious first, under a
// sticky head with the count and a live dot; a right-click opens the row menu.
import { memo } from "react";
import type { Connection } from "../contract";
import type { Rows } from "../feeds/rows";
import { RowMenu } from "../lists/RowMenu";
import { isTrusted } from "../lists/rowValues";
import { StickyHead } from "../lists/StickyHead";
import { useRowMenu } from "../lists/useRowMenu";
import { VirtualRows } from "../lists/VirtualRows";
import type { DisplayMode } from "../settings/types";
import { PulseDot } from "../theme/decorations";
import type { Theme } from "../theme/themes";
import { ConnectionRow } from "./ConnectionRow";

export interface ConnectionListProps {
  // In the list's order (see sortedOrder).
  connections: Rows<Connection>;
  theme: Theme;
  displayMode: DisplayMode;
  onSelectConn(connection: Connection): void;
  trustedProcesses: ReadonlySet<string>;
  onTrustProcess(process: string): void;
}

// First guesses of a row's height per display mode, before it is measured.
const ROW_ESTIMATE: Record<DisplayMode, number> = { compact: 24, normal: 40, expanded: 82 };

// Memoised: the root redraws every second (bandwidth) while the list
// it hands down stays the same.
export const ConnectionList = memo(function ConnectionList(props: ConnectionListProps) {
  const { connections, theme, displayMode, onSelectConn, trustedProcesses, onTrustProcess } = props;
  const { menu, openMenu, scan } = useRowMenu();
  const { keys } = connections;

  const renderRow = (index: number) => {
    const conn = connections.at(index);
    return (
      <ConnectionRow
        conn={conn}
        displayMode={displayMode}
        theme={theme}
        trusted={isTrusted(conn, trustedProcesses)}
        onClick={onSelectConn}
        onContextMenu={openMenu}
      />
    );
  };

  return (
    <>
      <VirtualRows
        keys={keys}
        estimateSize={ROW_ESTIMATE[displayMode]}
        layoutKey={displayMode}
        head={<ListHead theme={theme} count={keys.length} />}
        renderRow={renderRow}
      />
      {menu && (
        <RowMenu
          key={menu.serial}
          menu={menu}
          theme={theme}
          trusted={isTrusted(menu.conn, trustedProcesses)}
          hostnameItem
          onTrustProcess={onTrustProcess}
          onSelectConn={onSelectConn}
          onScan={scan}
        />
      )}
    </>
  );
});

function ListHead({ theme, count }: { theme: Theme; count: number }) {
  return (
    <StickyHead theme={theme} style={{ display: "flex", justifyContent: "flex-end", alignItems: "center", gap: 4 }}>
      <span data-testid="connection-count" style={{ fontSize: 9, color: theme.textDim }}>
        {count}
      </span>
      <PulseDot color={theme.success} size={5} glow={4} period="2s" />
      <span style={{ fontSize: 8, fontWeight: 700, letterSpacing: 1, color: theme.success }}>LIVE</span>
    </StickyHead>
  );
}
