import type { BandwidthSample } from "../feeds/types";

export interface CanvasArea {
  ctx: CanvasRenderingContext2D;
  width: number;
  height: number;
}

// Gives the canvas a backing store of twice its displayed size and scales the
// drawing by 2, so callers draw in CSS pixels at double resolution whatever the
// screen's scale. Returns the cleared area, or null without a 2D context. The
// store is made anew only when the size changed (a new one costs the web view
// an allocation and a fresh layer); callers set every style they draw with.
export function prepareCanvas(canvas: HTMLCanvasElement): CanvasArea | null {
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (canvas.width !== width * 2 || canvas.height !== height * 2) {
    canvas.width = width * 2;
    canvas.height = height * 2;
    ctx.scale(2, 2);
  } else {
    ctx.setTransform(2, 0, 0, 2, 0, 0);
  }
  ctx.clearRect(0, 0, width, height);
  return { ctx, width, height };
}

// The largest value of either direction, at least 100 so that a quiet minute
// does not fill the plot.
export function historyMax(history: readonly BandwidthSample[]): number {
  return history.reduce((max, sample) => Math.max(max, sample.in, sample.out), 100);
}

export interface SeriesStyle {
  color: string;
  fillAlpha: string;
  lineWidth: number;
  // Space kept free above the largest value, and the least height of a point.
  topGap: number;
  floor: number;
}

// One direction of the history, oldest at the left: a line through every sample,
// then the area under it filled with the colour at the given alpha.
export function plotSeries(
  { ctx, width, height }: CanvasArea,
  values: readonly number[],
  max: number,
  style: SeriesStyle,
): void {
  const step = width / Math.max(values.length - 1, 1);
  ctx.beginPath();
  values.forEach((value, i) => {
    const y = height - Math.max((value / max) * (height - style.topGap), style.floor);
    if (i === 0) ctx.moveTo(0, y);
    else ctx.lineTo(i * step, y);
  });
  ctx.strokeStyle = style.color;
  ctx.lineWidth = style.lineWidth;
  ctx.stroke();
  ctx.lineTo(width, height);
  ctx.lineTo(0, height);
  ctx.closePath();
  ctx.fillStyle = `${style.color}${style.fillAlpha}`;
  ctx.fill();
}
