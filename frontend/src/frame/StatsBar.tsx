import type { BandwidthSample } from "../feeds/types";
import { formatBytes } from "../format";
import type { DisplayMode } from "../settings/types";
import type { Theme } from "../theme/themes";

export interface StatsBarProps {
  theme: Theme;
  displayMode: DisplayMode;
  totals: BandwidthSample;
  connectionCount: number;
  processCount: number;
  countryCount: number;
}

interface Cell {
  label: string;
  value: string | number;
  color: string;
}

// The counters row under the title bar; the compact size keeps the first three.
export function StatsBar({ theme, displayMode, totals, connectionCount, processCount, countryCount }: StatsBarProps) {
  const compact = displayMode === "compact";
  const cells: Cell[] = [
    { label: "IN", value: formatBytes(totals.in), color: theme.primary },
    { label: "OUT", value: formatBytes(totals.out), color: theme.accent },
    { label: "CONN", value: connectionCount, color: theme.success },
  ];
  if (!compact) {
    cells.push(
      { label: "PROCS", value: processCount, color: theme.info },
      { label: "COUNTRIES", value: countryCount, color: theme.warning },
    );
  }
  return (
    <div
      style={{
        display: "flex",
        gap: 6,
        padding: compact ? "5px 12px" : "6px 14px",
        borderBottom: `1px solid ${theme.borderDim}`,
      }}
    >
      {cells.map(({ label, value, color }) => (
        <div key={label} style={{ flex: 1, textAlign: "center" }}>
          <div style={{ fontSize: 9, letterSpacing: 1.5, color: theme.textDim }}>{label}</div>
          <div style={{ fontWeight: 700, fontVariantNumeric: "tabular-nums", fontSize: compact ? 12 : 14, color }}>
            {value}
          </div>
        </div>
      ))}
    </div>
  );
}
