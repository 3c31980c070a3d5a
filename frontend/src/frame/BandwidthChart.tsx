import { useEffect, useRef } from "react";
import type { BandwidthSample } from "../feeds/types";
import { formatRate } from "../format";
import type { DisplayMode } from "../settings/types";
import type { Theme } from "../theme/themes";
import { prepareCanvas } from "./chartCanvas";
import { useFacesLoaded } from "./chartFaces";
import { drawBandwidth, IDLE_LINES } from "./drawBandwidth";

export interface BandwidthChartProps {
  theme: Theme;
  displayMode: DisplayMode;
  bandwidthHistory: BandwidthSample[];
}

// The live chart of the last minute; the compact size has none.
export function BandwidthChart(props: BandwidthChartProps) {
  return props.displayMode === "compact" ? null : <ChartPanel {...props} />;
}

// Mounted afresh when the chart reappears, so its first drawing needs no sample.
function ChartPanel({ theme, displayMode, bandwidthHistory }: BandwidthChartProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const drawn = useRef<{
    history: readonly BandwidthSample[];
    theme: Theme;
    width: number;
    height: number;
    facesLoaded: boolean;
  } | null>(null);
  const facesLoaded = useFacesLoaded(IDLE_LINES);

  // Redrawn only for new figures, another theme or another box: a quiet
  // second's sample leaves the same picture. A box of no size (the window not
  // laid out yet) is not a drawing: the next sample tries again. Between
  // samples a resized box stretches the old drawing. The idle message is drawn
  // once more when its faces have loaded.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const last = drawn.current;
    const sameBox = last && last.width === canvas.clientWidth && last.height === canvas.clientHeight;
    const same = last && sameBox && last.theme === theme && last.facesLoaded === facesLoaded;
    if (same && sameSamples(last.history, bandwidthHistory)) return;
    const area = prepareCanvas(canvas);
    if (!area || area.width === 0 || area.height === 0) return;
    drawBandwidth(area, bandwidthHistory, theme);
    drawn.current = { history: bandwidthHistory, theme, width: area.width, height: area.height, facesLoaded };
  }, [bandwidthHistory, theme, facesLoaded]);

  const newest = bandwidthHistory[bandwidthHistory.length - 1] ?? { in: 0, out: 0 };
  return (
    <div style={{ padding: "5px 14px 6px", borderBottom: `1px solid ${theme.borderDim}` }}>
      <div style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
        <span style={{ fontSize: 10, letterSpacing: 2, color: theme.textDim }}>BANDWIDTH</span>
        <span style={{ display: "flex", gap: 10, fontSize: 10, fontVariantNumeric: "tabular-nums" }}>
          <span style={{ color: theme.primary }}>↓ {formatRate(newest.in)}</span>
          <span style={{ color: theme.accent }}>↑ {formatRate(newest.out)}</span>
        </span>
      </div>
      <div
        style={{
          height: displayMode === "expanded" ? 50 : 38,
          width: "100%",
          border: `1px solid ${theme.borderDim}`,
          borderRadius: 2,
          background: "rgba(0,0,0,0.15)",
        }}
      >
        <canvas ref={canvasRef} style={{ display: "block", width: "100%", height: "100%" }} />
      </div>
    </div>
  );
}

function sameSamples(a: readonly BandwidthSample[], b: readonly BandwidthSample[]): boolean {
  return a.length === b.length && a.every((sample, i) => sample.in === b[i].in && sample.out === b[i].out);
}
