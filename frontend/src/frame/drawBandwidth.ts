import type { BandwidthSample } from "../feeds/types";
import type { Theme } from "../theme/themes";
import { historyMax, plotSeries, type CanvasArea } from "./chartCanvas";

const CHART_FONT = "'JetBrains Mono', monospace";

// The idle message's lines: the faces they need are loaded before the chart
// draws them (see chartFaces.ts).
export const IDLE_LINES = [
  { font: `bold 10px ${CHART_FONT}`, text: "• AWAITING CAPTURE DATA •", alpha: 0.4, dy: -1 },
  { font: `8px ${CHART_FONT}`, text: "Start packet capture in Settings to see bandwidth", alpha: 0.25, dy: 11 },
] as const;

// The main chart: a faint grid, then incoming and outgoing traffic of the last
// minute, or an idle message while every sample is zero.
export function drawBandwidth(area: CanvasArea, history: readonly BandwidthSample[], theme: Theme): void {
  const { ctx, width, height } = area;
  ctx.strokeStyle = `${theme.primary}12`;
  ctx.lineWidth = 0.5;
  for (const y of [0, height / 4, height / 2, (height * 3) / 4]) {
    ctx.beginPath();
    ctx.moveTo(0, y);
    ctx.lineTo(width, y);
    ctx.stroke();
  }

  if (history.some((sample) => sample.in !== 0 || sample.out !== 0)) {
    const max = historyMax(history);
    const series = { lineWidth: 1.5, topGap: 8, floor: 1 };
    plotSeries(
      area,
      history.map((s) => s.in),
      max,
      { ...series, color: theme.primary, fillAlpha: "20" },
    );
    plotSeries(
      area,
      history.map((s) => s.out),
      max,
      { ...series, color: theme.accent, fillAlpha: "15" },
    );
    return;
  }

  ctx.textAlign = "center";
  ctx.fillStyle = theme.textDim;
  for (const line of IDLE_LINES) {
    ctx.font = line.font;
    ctx.globalAlpha = line.alpha;
    ctx.fillText(line.text, width / 2, height / 2 + line.dy);
  }
  ctx.globalAlpha = 1;
}
