// The "threats" tab: the threats in the order of the connection list, each with
// its badges and a one-click trust button, under a sticky count.
import { memo } from "react";
import type { Connection } from "../contract";
import type { Rows } from "../feeds/rows";
import { RowMenu } from "../lists/RowMenu";
import { StickyHead } from "../lists/StickyHead";
import { useRowMenu } from "../lists/useRowMenu";
import { VirtualRows } from "../lists/VirtualRows";
import type { DisplayMode } from "../settings/types";
import type { Theme } from "../theme/themes";
import { ThreatRow } from "./ThreatRow";

export interface ThreatListProps {
  threats: Rows<Connection>;
  theme: Theme;
  displayMode: DisplayMode;
  onSelectConn(connection: Connection): void;
  onTrustProcess(process: string): void;
}

const ROW_ESTIMATE: Record<DisplayMode, number> = { compact: 60, normal: 78, expanded: 78 };

export const threatHeadText = (n: number): string => `\u26A0 ${n} THREAT${n === 1 ? "" : "S"} DETECTED`;

// Memoised: the root redraws every second (bandwidth) while the list
// it hands down stays the same.
export const ThreatList = memo(function ThreatList({
  threats,
  theme,
  displayMode,
  onSelectConn,
  onTrustProcess,
}: ThreatListProps) {
  const { menu, openMenu, scan } = useRowMenu();
  const { keys } = threats;
  // An open menu keeps its record even when the list empties under it.
  return (
    <>
      {keys.length === 0 ? (
        <AllClear theme={theme} />
      ) : (
        <VirtualRows
          keys={keys}
          estimateSize={ROW_ESTIMATE[displayMode]}
          layoutKey={displayMode}
          head={
            <StickyHead theme={theme}>
              <span style={{ fontSize: 9, fontWeight: 700, letterSpacing: 1, color: theme.danger }}>
                {threatHeadText(keys.length)}
              </span>
            </StickyHead>
          }
          renderRow={(index) => (
            <ThreatRow
              conn={threats.at(index)}
              theme={theme}
              displayMode={displayMode}
              onSelect={onSelectConn}
              onContextMenu={openMenu}
              onTrustProcess={onTrustProcess}
            />
          )}
        />
      )}
      {menu && (
        <RowMenu
          key={menu.serial}
          menu={menu}
          theme={theme}
          trusted={false}
          hostnameItem={false}
          onTrustProcess={onTrustProcess}
          onSelectConn={onSelectConn}
          onScan={scan}
        />
      )}
    </>
  );
});

function AllClear({ theme }: { theme: Theme }) {
  return (
    <div style={{ padding: "30px 14px", textAlign: "center" }}>
      <div style={{ fontSize: 24, opacity: 0.4 }}>{"\u2705"}</div>
      <div style={{ fontSize: 12, fontWeight: 700, letterSpacing: 1, color: theme.success }}>ALL CLEAR</div>
      <div style={{ fontSize: 10, color: theme.textDim, marginTop: 4 }}>No threats detected</div>
    </div>
  );
}
