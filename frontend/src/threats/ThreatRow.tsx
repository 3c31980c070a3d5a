// One threat: who, where to, why (badges) and, except in "compact", how much.
import { memo, type MouseEvent } from "react";
import { CRITICAL_SCORE, type Connection } from "../contract";
import { countryOf } from "../lists/countries";
import { FlagBadges } from "../lists/flags";
import { ELLIPSIS, NoTraffic, bytesIn, bytesOut } from "../lists/rowCells";
import { hasTraffic, sameConnection, scoreOf } from "../lists/rowValues";
import { useHover } from "../lists/useHover";
import type { DisplayMode } from "../settings/types";
import type { Theme } from "../theme/themes";

export interface ThreatRowProps {
  conn: Connection;
  theme: Theme;
  displayMode: DisplayMode;
  onSelect(conn: Connection): void;
  onContextMenu(event: MouseEvent, conn: Connection): void;
  onTrustProcess(process: string): void;
}

const INDENTED = { marginLeft: 20 } as const;

function ThreatRowView({ conn, theme, displayMode, onSelect, onContextMenu, onTrustProcess }: ThreatRowProps) {
  const { hovered, hoverHandlers } = useHover();
  const score = scoreOf(conn);
  const critical = score >= CRITICAL_SCORE;
  const colour = critical ? theme.danger : theme.warning;
  const background = critical ? `${theme.danger}08` : `${theme.warning}06`;
  const trust = (event: MouseEvent) => {
    event.stopPropagation();
    onTrustProcess(conn.process);
  };
  return (
    <div
      data-testid="threat-row"
      onClick={() => onSelect(conn)}
      onContextMenu={(event) => onContextMenu(event, conn)}
      {...hoverHandlers}
      style={{
        padding: "8px 14px",
        borderBottom: `1px solid ${theme.borderDim}`,
        cursor: "pointer",
        background: hovered ? `${theme.danger}12` : background,
        transition: "background 0.15s",
      }}
    >
      <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
        {/* A long process name is cut; the button and the score keep their line. */}
        <div style={{ display: "flex", alignItems: "center", gap: 6, minWidth: 0 }}>
          <span style={{ fontSize: 14 }}>{conn.icon}</span>
          <span title={conn.process} style={{ fontSize: 12, fontWeight: 700, color: colour, ...ELLIPSIS }}>
            {conn.process}
          </span>
          <span style={{ fontSize: 10, color: theme.textDim, whiteSpace: "nowrap" }}>{`PID ${conn.pid}`}</span>
        </div>
        <div style={{ display: "flex", alignItems: "center", gap: 6, flexShrink: 0, whiteSpace: "nowrap" }}>
          <button
            type="button"
            title={`Trust ${conn.process}`}
            onClick={trust}
            style={{
              fontSize: 9,
              fontWeight: 700,
              letterSpacing: 0.5,
              color: theme.success,
              background: theme.primaryGhost,
              border: `1px solid ${theme.border}`,
              padding: "2px 6px",
              borderRadius: 2,
              cursor: "pointer",
            }}
          >
            {"\u2714 TRUST"}
          </button>
          <span style={{ fontSize: 14, fontWeight: 700, color: colour, textShadow: `0 0 8px ${colour}40` }}>
            {score}
          </span>
        </div>
      </div>
      <div title={destinationText(conn)} style={{ ...INDENTED, fontSize: 10, color: theme.textDim, ...ELLIPSIS }}>
        {destinationText(conn)}
      </div>
      {conn.flags?.length > 0 && (
        <div style={{ ...INDENTED, marginTop: 3 }}>
          <FlagBadges flags={conn.flags} theme={theme} backgroundAlpha="12" borderAlpha="25" />
        </div>
      )}
      {displayMode !== "compact" && (
        <div style={{ ...INDENTED, marginTop: 4, display: "flex", gap: 12, fontSize: 10 }}>
          {hasTraffic(conn) ? (
            <>
              {bytesIn(conn, theme)}
              {bytesOut(conn, theme)}
            </>
          ) : (
            <NoTraffic theme={theme} />
          )}
          <span style={{ color: theme.textDim }}>{`${conn.proto} :${conn.port}`}</span>
        </div>
      )}
    </div>
  );
}

// "→ host:port", then the flag and organisation when the country is known.
export function destinationText(conn: Connection): string {
  const country = countryOf(conn.country);
  const place = `\u2192 ${conn.hostname}:${conn.port}`;
  return country ? `${place} ${country.flag} ${conn.org}` : place;
}

export const ThreatRow = memo(
  ThreatRowView,
  (before, after) =>
    before.theme === after.theme &&
    before.displayMode === after.displayMode &&
    before.onSelect === after.onSelect &&
    before.onContextMenu === after.onContextMenu &&
    before.onTrustProcess === after.onTrustProcess &&
    sameConnection(before.conn, after.conn),
);
