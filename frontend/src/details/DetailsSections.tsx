// The five sections of the details overlay, top to bottom.
import type { CSSProperties, ReactNode } from "react";
import type { Connection } from "../contract";
import { formatBytes } from "../format";
import { countryOf } from "../lists/countries";
import { FlagBadges } from "../lists/flags";
import { detectorText } from "../platform/platformTexts";
import type { Theme } from "../theme/themes";
import { tint } from "../theme/tint";
import {
  PLACEHOLDER,
  enginesLine,
  errorLine,
  moreOutThanIn,
  ratioText,
  reasonLines,
  reputationChip,
  reputationRole,
  scoreColour,
  type Reputation,
} from "./detailsText";

function Caption({ theme, colour, children }: { theme: Theme; colour?: string; children: ReactNode }) {
  return (
    <div style={{ fontSize: 9, letterSpacing: 2, color: colour ?? theme.textDim, marginBottom: 6 }}>{children}</div>
  );
}

function tintedBox(colour: string, borderAlpha: string, backgroundAlpha: string): CSSProperties {
  return { border: `1px solid ${tint(colour, borderAlpha)}`, background: tint(colour, backgroundAlpha) };
}

export function AssessmentSection({ conn, score, theme }: { conn: Connection; score: number; theme: Theme }) {
  const colour = scoreColour(score, theme);
  return (
    <div style={{ padding: "10px 12px", borderRadius: 3, ...tintedBox(colour, "30", "06") }}>
      <Caption theme={theme}>THREAT ASSESSMENT</Caption>
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <div
          data-testid="details-score"
          style={{ fontSize: 28, fontWeight: 700, color: colour, lineHeight: 1, textShadow: `0 0 15px ${colour}40` }}
        >
          {score}
        </div>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ height: 5, background: `${theme.text}08`, borderRadius: 3, overflow: "hidden" }}>
            <div
              style={{
                width: `${score}%`,
                height: "100%",
                borderRadius: 3,
                background: `linear-gradient(90deg, ${theme.success}, ${theme.warning}, ${theme.danger})`,
                transition: "width 0.5s",
              }}
            />
          </div>
          {(conn.flags?.length ?? 0) > 0 && (
            <div style={{ marginTop: 6 }}>
              <FlagBadges flags={conn.flags} theme={theme} backgroundAlpha="12" borderAlpha="25" letterSpacing={0.5} />
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

type Marking = "alert" | "verified" | null;

function IntelCell({ label, value, marking, theme }: { label: string; value: string; marking: Marking; theme: Theme }) {
  const tint =
    marking === "alert"
      ? tintedBox(theme.danger, "20", "06")
      : marking === "verified"
        ? tintedBox(theme.success, "20", "06")
        : { background: theme.primaryGhost, border: `1px solid ${theme.borderDim}` };
  const valueStyle: CSSProperties =
    marking === "alert"
      ? { color: theme.danger, fontWeight: 700 }
      : marking === "verified"
        ? { color: theme.success, fontWeight: 700 }
        : { color: theme.text };
  return (
    <div
      data-testid={`intel-${label}`}
      data-marking={marking ?? "none"}
      style={{ padding: "6px 8px", borderRadius: 2, ...tint }}
    >
      <div style={{ fontSize: 9, letterSpacing: 1.5, color: marking === "verified" ? theme.success : theme.textDim }}>
        {marking === "verified" ? "✓ " : ""}
        {label}
      </div>
      <div style={{ fontSize: 11, wordBreak: "break-all", ...valueStyle }}>{value}</div>
    </div>
  );
}

export function IntelSection({ conn, theme }: { conn: Connection; theme: Theme }) {
  const country = countryOf(conn.country);
  const signer = conn.signer ?? "";
  const cells: [string, string, Marking][] = [
    ["HOSTNAME", conn.hostname ?? "", null],
    ["IP ADDRESS", `${conn.ip}:${conn.port}`, null],
    [
      "COUNTRY",
      country ? `${country.flag} ${country.name}` : (conn.country ?? ""),
      country?.trust === "low" ? "alert" : null,
    ],
    ["ORGANIZATION", conn.org ?? "", null],
    ["ASN", conn.asn ?? "", null],
    ["INFRASTRUCTURE", conn.infra ?? "", conn.infra === "VPS" ? "alert" : null],
    ["SIGNED BY", signer, signer !== "" && signer !== PLACEHOLDER ? "verified" : null],
    ["DETECTED BY", detectorText(conn.source ?? ""), null],
  ];
  return (
    <div>
      <Caption theme={theme}>DESTINATION INTEL</Caption>
      <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 4 }}>
        {cells.map(([label, value, marking]) => (
          <IntelCell key={label} label={label} value={value} marking={marking} theme={theme} />
        ))}
      </div>
    </div>
  );
}

export function ReputationSection({ reputation, theme }: { reputation: Reputation; theme: Theme }) {
  const colour = theme[reputationRole(reputation.status)];
  const engines = enginesLine(reputation);
  const error = errorLine(reputation);
  return (
    <div
      data-testid="details-reputation"
      style={{ padding: "8px 10px", borderRadius: 3, ...tintedBox(colour, "30", "06") }}
    >
      <Caption theme={theme}>
        <span>🛡</span> VIRUSTOTAL SCAN
      </Caption>
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <span
          data-testid="reputation-chip"
          style={{
            fontSize: 11,
            fontWeight: 700,
            letterSpacing: 1,
            color: colour,
            padding: "3px 8px",
            ...tintedBox(colour, "25", "12"),
          }}
        >
          {reputationChip(reputation)}
        </span>
        {engines !== null && <span style={{ fontSize: 10, color: theme.textDim }}>{engines}</span>}
        {error !== null && (
          <span data-testid="reputation-error" style={{ fontSize: 10, color: theme.textDim }}>
            {error}
          </span>
        )}
      </div>
    </div>
  );
}

function TrafficCell({
  label,
  alert,
  theme,
  children,
}: {
  label: string;
  alert: boolean;
  theme: Theme;
  children: ReactNode;
}) {
  return (
    <div
      data-testid={`traffic-${label}`}
      data-marking={alert ? "alert" : "none"}
      style={{
        padding: "7px 8px",
        borderRadius: 2,
        textAlign: "center",
        ...(alert
          ? tintedBox(theme.danger, "20", "06")
          : { background: theme.primaryGhost, border: `1px solid ${theme.borderDim}` }),
      }}
    >
      <div style={{ fontSize: 9, letterSpacing: 1.5, color: theme.textDim }}>{label}</div>
      {children}
    </div>
  );
}

export function TrafficSection({ conn, theme }: { conn: Connection; theme: Theme }) {
  const bytesIn = conn.bytesIn ?? 0;
  const bytesOut = conn.bytesOut ?? 0;
  const outHeavy = moreOutThanIn(bytesIn, bytesOut);
  const value = (colour: string): CSSProperties => ({ fontSize: 15, fontWeight: 700, color: colour });
  return (
    <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr 1fr", gap: 4 }}>
      <TrafficCell label="↓ RECEIVED" alert={false} theme={theme}>
        <div style={value(theme.primary)}>{formatBytes(bytesIn)}</div>
      </TrafficCell>
      <TrafficCell label="↑ SENT" alert={false} theme={theme}>
        <div style={value(theme.accent)}>{formatBytes(bytesOut)}</div>
      </TrafficCell>
      <TrafficCell label="RATIO" alert={outHeavy} theme={theme}>
        <div data-testid="ratio" style={value(outHeavy ? theme.danger : theme.text)}>
          {ratioText(bytesIn, bytesOut)}:1
        </div>
        {outHeavy && (
          <div style={{ fontSize: 8, color: theme.danger }}>
            <span>⚠</span> MORE OUT THAN IN
          </div>
        )}
      </TrafficCell>
    </div>
  );
}

export function ReasonsSection({ conn, theme }: { conn: Connection; theme: Theme }) {
  return (
    <div
      data-testid="details-reasons"
      style={{ padding: "8px 10px", borderRadius: 3, ...tintedBox(theme.warning, "20", "04") }}
    >
      <Caption theme={theme} colour={theme.warning}>
        <span>⚡</span> WHY THIS IS FLAGGED
      </Caption>
      <div style={{ fontSize: 11, color: theme.text, lineHeight: 1.6 }}>
        {reasonLines(conn).map((line) => (
          <div key={line.before + line.after}>
            {line.before}
            <b style={{ color: theme.danger }}>{line.marked}</b>
            {line.after}
          </div>
        ))}
      </div>
    </div>
  );
}
