// One connection in the list, in the three display modes. Rows are memoised on
// the values they show: the native side sends every record anew each cycle, and
// only rows whose values changed are drawn again.
import { memo, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import { CRITICAL_SCORE, type Connection } from "../contract";
import { countryOf, type CountryEntry } from "../lists/countries";
import { FlagBadges } from "../lists/flags";
import { ELLIPSIS, NoTraffic, bytesIn, bytesOut } from "../lists/rowCells";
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
  if (alert && scoreOf(look.conn) >= CRITICAL_SCORE) return `${theme.danger}${mode === "normal" ? "05" : "06"}`;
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
      onClick={() => onClick(conn)}
      onContextMenu={(event) => onContextMenu(event, conn)}
      {...hoverHandlers}
      style={{
        cursor: "pointer",
        borderBottom: `1px solid ${theme.borderDim}`,
        background: rowBackground(look, displayMode, hovered),
        transition: "background 0.15s",
        ...layout.style,
      }}
    >
      {layout.content}
    </div>
  );
}

const named = (trusted: boolean, name: string) => (trusted ? TRUSTED_MARK + name : name);

interface Layout {
  style: CSSProperties;
  content: ReactNode;
}

// Names the destination, not the process.
function compact({ conn, theme, name, country, trusted }: Look): Layout {
  return {
    style: {
      display: "grid",
      gridTemplateColumns: "22px 1fr 22px 30px",
      gap: 4,
      padding: "4px 12px",
      alignItems: "center",
    },
    content: (
      <>
        <span style={{ fontSize: 13 }}>{conn.icon}</span>
        <span title={conn.hostname} style={{ fontSize: 11, ...name, ...ELLIPSIS }}>
          {named(trusted, conn.hostname)}
        </span>
        <span style={{ fontSize: 12, textAlign: "center" }}>{country?.flag}</span>
        <ScoreMeter score={trusted ? 0 : scoreOf(conn)} theme={theme} compact />
      </>
    ),
  };
}

function normal(look: Look): Layout {
  const { conn, theme, name, country, trusted } = look;
  return {
    style: {
      display: "grid",
      gridTemplateColumns: "26px 1fr 26px 65px 65px 70px",
      gap: 5,
      padding: "6px 14px",
      alignItems: "center",
    },
    content: (
      <>
        <span style={{ fontSize: 14 }}>{conn.icon}</span>
        <div style={{ minWidth: 0 }}>
          <div title={conn.process} style={{ fontSize: 12, ...name, ...ELLIPSIS }}>
            {named(trusted, conn.process)}
          </div>
          <div
            title={`${conn.hostname} \u2022 ${conn.org}`}
            style={{ fontSize: 10, color: theme.textDim, ...ELLIPSIS }}
          >
            {`${conn.hostname} \u2022 ${conn.org}`}
          </div>
        </div>
        <span style={{ fontSize: 13, textAlign: "center" }}>{country?.flag}</span>
        <div style={{ textAlign: "right", fontSize: 10, fontVariantNumeric: "tabular-nums" }}>
          {hasTraffic(conn) ? (
            <>
              <div>{bytesIn(conn, theme)}</div>
              <div>{bytesOut(conn, theme)}</div>
            </>
          ) : (
            <NoTraffic theme={theme} />
          )}
        </div>
        <span
          title={`${conn.proto} :${conn.port}`}
          style={{ fontSize: 10, color: theme.textDim, textAlign: "right", ...ELLIPSIS }}
        >
          {`${conn.proto} :${conn.port}`}
        </span>
        <ScoreMeter score={trusted ? 0 : scoreOf(conn)} theme={theme} compact={false} />
      </>
    ),
  };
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
    <div style={{ minWidth: 0, textAlign: right ? "right" : undefined }}>
      <div style={{ fontSize: 9, color: theme.textDim, letterSpacing: 1 }}>{caption}</div>
      <div style={{ fontSize: 11, ...ELLIPSIS }}>{children}</div>
    </div>
  );
}

function expanded(look: Look): Layout {
  const { conn, theme, name, country, trusted } = look;
  const orgColour = country?.trust === "low" ? theme.danger : theme.text;
  return {
    style: { padding: "8px 14px" },
    content: (
      <>
        <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
          <div style={{ display: "flex", alignItems: "center", gap: 6, minWidth: 0 }}>
            <span style={{ fontSize: 15 }}>{conn.icon}</span>
            <span title={conn.process} style={{ fontSize: 13, ...name, ...ELLIPSIS }}>
              {named(trusted, conn.process)}
            </span>
            <span style={{ fontSize: 10, color: theme.textDim, whiteSpace: "nowrap" }}>
              {`PID ${conn.pid} \u2022 ${conn.proto} :${conn.port}`}
            </span>
          </div>
          <ScoreMeter score={trusted ? 0 : scoreOf(conn)} theme={theme} compact={false} />
        </div>
        <div
          style={{
            marginLeft: 24,
            display: "grid",
            gridTemplateColumns: "minmax(0, 2fr) minmax(0, 1.5fr) minmax(0, 1fr)",
            gap: 8,
          }}
        >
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
              <span style={{ fontVariantNumeric: "tabular-nums", whiteSpace: "nowrap" }}>
                {bytesIn(conn, theme)} {bytesOut(conn, theme)}
              </span>
            ) : (
              <NoTraffic theme={theme} />
            )}
          </Cell>
        </div>
        <ExpandedFlags look={look} />
      </>
    ),
  };
}

function ExpandedFlags({ look }: { look: Look }) {
  const { conn, theme, trusted } = look;
  const indent = { marginLeft: 24, marginTop: 4 };
  if (trusted) {
    return (
      <div style={{ ...indent, fontSize: 9, fontWeight: 700, letterSpacing: 1, color: theme.success }}>
        TRUSTED PROCESS
      </div>
    );
  }
  if (!conn.flags?.length) return null;
  return (
    <div style={indent}>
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
