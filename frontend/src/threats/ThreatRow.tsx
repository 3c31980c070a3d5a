// One threat: who, where to, why (badges) and, except in "compact", how much.
import { memo, type MouseEvent } from "react";
import type { Connection } from "../contract";
import { countryOf } from "../lists/countries";
import { FlagBadges } from "../lists/flags";
import { bandColour, bandOf } from "../lists/scoreBand";
import { NoTraffic, bytesIn, bytesOut } from "../lists/rowCells";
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

function ThreatRowView({ conn, theme, displayMode, onSelect, onContextMenu, onTrustProcess }: ThreatRowProps) {
  const { hovered, hoverHandlers } = useHover();
  const score = scoreOf(conn);
  const band = bandOf(score);
  const colour = bandColour(band, theme);
  const background = band === "CRIT" ? `${theme.danger}08` : `${theme.warning}06`;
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
      className="threat-row"
      style={{ borderBottom: `1px solid ${theme.borderDim}`, background: hovered ? `${theme.danger}12` : background }}
    >
      <div className="head-line">
        {/* A long process name is cut; the button and the score keep their line. */}
        <div className="name-line">
          <span className="t14">{conn.icon}</span>
          <span title={conn.process} className="threat-name cut" style={{ color: colour }}>
            {conn.process}
          </span>
          <span className="t10 no-wrap" style={{ color: theme.textDim }}>{`PID ${conn.pid}`}</span>
        </div>
        <div className="threat-end">
          <button
            type="button"
            title={`Trust ${conn.process}`}
            onClick={trust}
            className="trust-button"
            style={{ color: theme.success, background: theme.primaryGhost, border: `1px solid ${theme.border}` }}
          >
            {"\u2714 TRUST"}
          </button>
          <span className="threat-score" style={{ color: colour, textShadow: `0 0 8px ${colour}40` }}>
            {score}
          </span>
        </div>
      </div>
      <div title={destinationText(conn)} className="indented t10 cut" style={{ color: theme.textDim }}>
        {destinationText(conn)}
      </div>
      {conn.flags?.length > 0 && (
        <div className="threat-flags">
          <FlagBadges flags={conn.flags} theme={theme} backgroundAlpha="12" borderAlpha="25" />
        </div>
      )}
      {displayMode !== "compact" && (
        <div className="threat-traffic">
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
