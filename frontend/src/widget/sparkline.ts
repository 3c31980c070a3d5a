import { historyMax, plotSeries, prepareCanvas } from "../frame/chartCanvas";
import type { BandwidthSample } from "../feeds/types";
import type { Theme } from "../theme/themes";

// The widget's picture of the last minute: no grid and no idle text, so a quiet
// minute draws two flat lines half a pixel above the bottom edge.
export function drawSparkline(canvas: HTMLCanvasElement, history: readonly BandwidthSample[], theme: Theme): void {
  const area = prepareCanvas(canvas);
  if (!area || history.length < 2) return;
  const max = historyMax(history);
  const series = { lineWidth: 1, topGap: 2, floor: 0.5 };
  plotSeries(
    area,
    history.map((s) => s.in),
    max,
    { ...series, color: theme.primary, fillAlpha: "25" },
  );
  plotSeries(
    area,
    history.map((s) => s.out),
    max,
    { ...series, color: theme.accent, fillAlpha: "18" },
  );
}
