import type { BandwidthSample } from "../feeds/types";
import type { Theme } from "../theme/themes";

// The widget's picture of the last minute: no grid, no idle text; a value of 0
// lies half a pixel above the bottom edge. Drawn at twice the CSS resolution.
export function drawSparkline(canvas: HTMLCanvasElement, history: readonly BandwidthSample[], theme: Theme): void {
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = width * 2;
  canvas.height = height * 2;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.scale(2, 2);
  ctx.clearRect(0, 0, width, height);
  if (history.length < 2) return;

  const max = Math.max(100, ...history.map((s) => Math.max(s.in, s.out)));
  const step = width / (history.length - 1);
  const series: [values: number[], colour: string, fillAlpha: string][] = [
    [history.map((s) => s.in), theme.primary, "25"],
    [history.map((s) => s.out), theme.accent, "18"],
  ];
  for (const [values, colour, fillAlpha] of series) {
    ctx.beginPath();
    values.forEach((v, i) => {
      const y = height - Math.max((v / max) * (height - 2), 0.5);
      if (i === 0) ctx.moveTo(0, y);
      else ctx.lineTo(i * step, y);
    });
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1;
    ctx.stroke();
    ctx.lineTo(width, height);
    ctx.lineTo(0, height);
    ctx.closePath();
    ctx.fillStyle = `${colour}${fillAlpha}`;
    ctx.fill();
  }
}
