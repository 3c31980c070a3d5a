// One connection in the list, in the three display modes. Rows are memoised on
// the values they show: the native side sends every record anew each cycle, and
// only rows whose values changed are drawn again.
import { memo, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import type { Connection } from "../contract";
import { countryOf, type CountryEntry } from "../lists/countries";
import { FlagBadges } from "../lists/flags";
import { NoTraffic, bytesIn, bytesOut } from "../lists/rowCells";
import { bandOf } from "../lists/scoreBand";
import { hasTraffic, isAlert, nameStyle, sameConnection, scoreOf, TRUSTED_MARK } from "../lists/rowValues";
import { useHover } from "../lists/useHover";
import type { DisplayMode } from "../settings/types";
import type { Theme } from "../theme/themes";
import { ScoreMeter } from "./ScoreMeter";

export interface ConnectionRowProps {
  conn: Connection;
  displayMode: DisplayMode;
  theme: Theme;
  trusted: boolean;
  onClick(conn: Connection): void;
  onContextMenu(event: MouseEvent, conn: Connection): void;
}

interface Look {
  conn: Connection;
  theme: Theme;
  trusted: boolean;
  alert: boolean;
  name: CSSProperties;
  country: CountryEntry | undefined;
}

function rowBackground(look: Look, mode: DisplayMode, hovered: boolean): string {
  const { theme, alert } = look;
  if (hovered) return mode === "normal" && alert ? `${theme.danger}0a` : theme.primaryGhost;
  if (alert && bandOf(scoreOf(look.conn)) === "CRIT") return `${theme.danger}${mode === "normal" ? "05" : "06"}`;
  return "transparent";
}

function ConnectionRowView({ conn, displayMode, theme, trusted, onClick, onContextMenu }: ConnectionRowProps) {
  const { hovered, hoverHandlers } = useHover();
  const alert = isAlert(conn, trusted);
  const look: Look = {
    conn,
    theme,
    trusted,
    alert,
    name: nameStyle(alert, trusted, theme),
    country: countryOf(conn.country),
  };
  const layout = displayMode === "compact" ? compact(look) : displayMode === "expanded" ? expanded(look) : normal(look);
  return (
    <div
      data-testid="connection-row"
      className={`conn-row conn-${displayMode}`}
      onClick={() => onClick(conn)}
      onContextMenu={(event) => onContextMenu(event, conn)}
      {...hoverHandlers}
      style={{ borderBottom: `1px solid ${theme.borderDim}`, background: rowBackground(look, displayMode, hovered) }}
    >
      {layout}
    </div>
  );
}

const named = (trusted: boolean, name: string) => (trusted ? TRUSTED_MARK + name : name);

// Names the destination, not the process.
function compact({ conn, theme, name, country, trusted }: Look): ReactNode {
  return (
    <>
      <span className="t13">{conn.icon}</span>
      <span title={conn.hostname} className="t11 cut" style={name}>
        {named(trusted, conn.hostname)}
      </span>
      <span className="t12 centred">{country?.flag}</span>
      <ScoreMeter score={trusted ? 0 : scoreOf(conn)} theme={theme} compact />
    </>
  );
}

function normal(look: Look): ReactNode {
  const { conn, theme, name, country, trusted } = look;
  const dim = { color: theme.textDim };
  return (
    <>
      <span className="t14">{conn.icon}</span>
      <div className="shrink">
        <div title={conn.process} className="t12 cut" style={name}>
          {named(trusted, conn.process)}
        </div>
        <div title={`${conn.hostname} \u2022 ${conn.org}`} className="t10 cut" style={dim}>
          {`${conn.hostname} \u2022 ${conn.org}`}
        </div>
      </div>
      <span className="t13 centred">{country?.flag}</span>
      <div className="right t10 figures">
        {hasTraffic(conn) ? (
          <>
            <div>{bytesIn(conn, theme)}</div>
            <div>{bytesOut(conn, theme)}</div>
          </>
        ) : (
          <NoTraffic theme={theme} />
        )}
      </div>
      <span title={`${conn.proto} :${conn.port}`} className="t10 right cut" style={dim}>
        {`${conn.proto} :${conn.port}`}
      </span>
      <ScoreMeter score={trusted ? 0 : scoreOf(conn)} theme={theme} compact={false} />
    </>
  );
}

function Cell({
  theme,
  caption,
  children,
  right,
}: {
  theme: Theme;
  caption: string;
  children: ReactNode;
  right?: boolean;
}) {
  return (
    <div className={right ? "shrink right" : "shrink"}>
      <div className="caption" style={{ color: theme.textDim }}>
        {caption}
      </div>
      <div className="t11 cut">{children}</div>
    </div>
  );
}

function expanded(look: Look): ReactNode {
  const { conn, theme, name, country, trusted } = look;
  const orgColour = country?.trust === "low" ? theme.danger : theme.text;
  return (
    <>
      <div className="head-line">
        <div className="name-line">
          <span className="t15">{conn.icon}</span>
          <span title={conn.process} className="t13 cut" style={name}>
            {named(trusted, conn.process)}
          </span>
          <span className="t10 no-wrap" style={{ color: theme.textDim }}>
            {`PID ${conn.pid} \u2022 ${conn.proto} :${conn.port}`}
          </span>
        </div>
        <ScoreMeter score={trusted ? 0 : scoreOf(conn)} theme={theme} compact={false} />
      </div>
      <div className="conn-cells">
        <Cell theme={theme} caption="DESTINATION">
          <span title={conn.hostname} style={{ color: theme.text }}>
            {conn.hostname}
          </span>
        </Cell>
        <Cell theme={theme} caption="ORG / COUNTRY">
          <span title={conn.org} style={{ color: orgColour }}>
            {country ? `${country.flag} ${conn.org}` : conn.org}
          </span>
        </Cell>
        <Cell theme={theme} caption="TRAFFIC" right>
          {hasTraffic(conn) ? (
            <span className="figures no-wrap">
              {bytesIn(conn, theme)} {bytesOut(conn, theme)}
            </span>
          ) : (
            <NoTraffic theme={theme} />
          )}
        </Cell>
      </div>
      <ExpandedFlags look={look} />
    </>
  );
}

function ExpandedFlags({ look }: { look: Look }) {
  const { conn, theme, trusted } = look;
  if (trusted) {
    return (
      <div className="conn-flags trusted-line" style={{ color: theme.success }}>
        TRUSTED PROCESS
      </div>
    );
  }
  if (!conn.flags?.length) return null;
  return (
    <div className="conn-flags">
      <FlagBadges flags={conn.flags} theme={theme} backgroundAlpha="10" borderAlpha="20" />
    </div>
  );
}

export const ConnectionRow = memo(
  ConnectionRowView,
  (before, after) =>
    before.displayMode === after.displayMode &&
    before.theme === after.theme &&
    before.trusted === after.trusted &&
    before.onClick === after.onClick &&
    before.onContextMenu === after.onContextMenu &&
    sameConnection(before.conn, after.conn),
);
