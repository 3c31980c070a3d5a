import type { Connection } from "../contract";
import { bandColour, bandOf } from "../lists/scoreBand";
import type { Rows } from "../feeds/rows";
import type { Theme } from "../theme/themes";
import { destinationOf } from "./widgetText";

const SHOWN_THREATS = 3;

const ELLIPSIS = { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" } as const;

// The first three threats in list order, or the all-clear sign.
export function WidgetThreats({
  theme,
  threats,
  threatCount,
}: {
  theme: Theme;
  threats: Rows<Connection>;
  threatCount: number;
}) {
  if (threats.keys.length === 0) {
    return (
      <div
        style={{
          flex: 1,
          minHeight: 0,
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          justifyContent: "center",
        }}
      >
        <div style={{ fontSize: 14, opacity: 0.3 }}>✅</div>
        <div style={{ fontSize: 8, color: theme.success, letterSpacing: 1 }}>NO THREATS</div>
      </div>
    );
  }
  const shown = Array.from({ length: Math.min(threats.keys.length, SHOWN_THREATS) }, (_, index) => threats.at(index));
  return (
    <div style={{ flex: 1, minHeight: 0, overflow: "hidden" }}>
      {shown.map((conn, index) => {
        const score = conn.threatScore ?? 0;
        const band = bandOf(score);
        const colour = bandColour(band, theme);
        return (
          <div
            key={conn.id}
            data-testid="widget-threat"
            style={{
              display: "flex",
              alignItems: "center",
              gap: 4,
              padding: "3px 8px",
              fontSize: 8,
              borderBottom: index < shown.length - 1 ? `1px solid ${theme.borderDim}` : "none",
              background: band === "CRIT" ? `${theme.danger}06` : "transparent",
            }}
          >
            <b style={{ color: colour }}>⚠</b>
            <b style={{ color: colour, maxWidth: 60, flexShrink: 0, ...ELLIPSIS }}>{conn.process}</b>
            <span style={{ color: theme.textDim }}>→</span>
            <span data-testid="widget-destination" style={{ color: theme.textDim, flex: 1, minWidth: 0, ...ELLIPSIS }}>
              {destinationOf(conn)}
            </span>
            <b style={{ color: colour }}>{score}</b>
          </div>
        );
      })}
      {threatCount > SHOWN_THREATS && (
        <div style={{ fontSize: 7, color: theme.textDim, textAlign: "center" }}>
          +{threatCount - SHOWN_THREATS} more
        </div>
      )}
    </div>
  );
}
