import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { HISTORY_LENGTH, type BandwidthSample } from "../feeds/types";
import { THEMES } from "../theme/themes";
import { BandwidthChart } from "./BandwidthChart";
import { drawBandwidth } from "./drawBandwidth";
import { recordingContext, type DrawCall } from "../testing/page";

const theme = THEMES.ironman;
const W = 590;
const H = 38;
const step = W / (HISTORY_LENGTH - 1);

function history(last: Partial<BandwidthSample> = {}, max?: BandwidthSample): BandwidthSample[] {
  const samples = Array.from({ length: HISTORY_LENGTH }, () => ({ in: 0, out: 0 }));
  if (max) samples[0] = max;
  samples[HISTORY_LENGTH - 1] = { in: 0, out: 0, ...last };
  return samples;
}

function draw(samples: BandwidthSample[]): DrawCall[] {
  const { ctx, calls } = recordingContext();
  drawBandwidth({ ctx, width: W, height: H }, samples, theme);
  return calls;
}

// The points of every stroked path, as [x, y] pairs, one list per path.
function strokedPaths(calls: DrawCall[]): number[][][] {
  const paths: number[][][] = [];
  let current: number[][] = [];
  for (const [name, ...args] of calls) {
    if (name === "beginPath") current = [];
    if (name === "moveTo" || name === "lineTo") current.push(args as number[]);
    if (name === "stroke") paths.push([...current]);
  }
  return paths;
}

const GRID = [0, H / 4, H / 2, (3 * H) / 4].map((y) => [
  [0, y],
  [W, y],
]);

describe("drawBandwidth", () => {
  it("all samples zero: the grid and the idle texts, no series", () => {
    const calls = draw(history());
    expect(strokedPaths(calls)).toEqual(GRID);
    expect(calls).toContainEqual(["strokeStyle=", `${theme.primary}12`]);
    expect(calls).toContainEqual(["lineWidth=", 0.5]);
    const texts = calls.filter(([name]) => ["fillText", "font=", "globalAlpha=", "fillStyle="].includes(name));
    expect(texts).toEqual([
      ["fillStyle=", theme.textDim],
      ["font=", "bold 10px 'JetBrains Mono', monospace"],
      ["globalAlpha=", 0.4],
      ["fillText", "• AWAITING CAPTURE DATA •", W / 2, H / 2 - 1],
      ["font=", "8px 'JetBrains Mono', monospace"],
      ["globalAlpha=", 0.25],
      ["fillText", "Start packet capture in Settings to see bandwidth", W / 2, H / 2 + 11],
      ["globalAlpha=", 1],
    ]);
    expect(calls).toContainEqual(["textAlign=", "center"]);
  });

  it("one sample of 1 byte draws both series; the outgoing one flat 1 px above the bottom", () => {
    const calls = draw(history({ in: 1 }));
    const [incoming, outgoing] = strokedPaths(calls).slice(GRID.length);
    expect(outgoing).toEqual(Array.from({ length: HISTORY_LENGTH }, (_, i) => [i === 0 ? 0 : i * step, H - 1]));
    expect(incoming).toHaveLength(HISTORY_LENGTH);
    expect(calls.some(([name]) => name === "fillText")).toBe(false);
    expect(calls.filter(([name]) => name === "fillStyle=")).toEqual([
      ["fillStyle=", `${theme.primary}20`],
      ["fillStyle=", `${theme.accent}15`],
    ]);
  });

  it("the largest value lies 8 px below the top; others in proportion", () => {
    const calls = draw(history({ out: 1500 }, { in: 3000, out: 0 }));
    const [incoming, outgoing] = strokedPaths(calls).slice(GRID.length);
    expect(incoming[0]).toEqual([0, 8]);
    expect(outgoing[HISTORY_LENGTH - 1]).toEqual([W, H - (H - 8) / 2]);
  });

  it("a series is stroked 1.5 px wide, then closed along the bottom edge and filled", () => {
    const calls = draw(history({ in: 500 }));
    const afterStroke = calls.slice(calls.map(([name]) => name).lastIndexOf("stroke") + 1);
    expect(afterStroke).toEqual([
      ["lineTo", W, H],
      ["lineTo", 0, H],
      ["closePath"],
      ["fillStyle=", `${theme.accent}15`],
      ["fill"],
    ]);
    expect(calls.filter(([name]) => name === "lineWidth=").slice(1)).toEqual([
      ["lineWidth=", 1.5],
      ["lineWidth=", 1.5],
    ]);
  });
});

describe("BandwidthChart", () => {
  afterEach(() => vi.restoreAllMocks());

  // The canvas reports the displayed size of its box; every 2D context handed
  // out is a recording stand-in.
  function stubCanvas() {
    const contexts: ReturnType<typeof recordingContext>[] = [];
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(W);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(H);
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => {
      const recorder = recordingContext();
      contexts.push(recorder);
      return recorder.ctx as unknown as RenderingContext;
    });
    const clears = () => contexts.flatMap((c) => c.calls).filter(([name]) => name === "clearRect").length;
    return { contexts, clears };
  }

  it("draws at twice the CSS size into a cleared, scaled canvas", () => {
    const { contexts } = stubCanvas();
    const { container } = render(<BandwidthChart theme={theme} displayMode="normal" bandwidthHistory={history()} />);
    const canvas = container.querySelector("canvas")!;
    expect([canvas.width, canvas.height]).toEqual([2 * W, 2 * H]);
    expect(contexts[0].calls.slice(0, 2)).toEqual([
      ["scale", 2, 2],
      ["clearRect", 0, 0, W, H],
    ]);
  });

  it("redraws for a new sample or theme, not for a new size", () => {
    const { clears } = stubCanvas();
    const first = history();
    const { rerender } = render(<BandwidthChart theme={theme} displayMode="normal" bandwidthHistory={first} />);
    rerender(<BandwidthChart theme={theme} displayMode="expanded" bandwidthHistory={first} />);
    expect(clears()).toBe(1);
    const next = history({ in: 10 });
    rerender(<BandwidthChart theme={theme} displayMode="expanded" bandwidthHistory={next} />);
    rerender(<BandwidthChart theme={THEMES.matrix} displayMode="expanded" bandwidthHistory={next} />);
    expect(clears()).toBe(3);
  });

  it("a box of no size yet is drawn at the next quiet sample, once it has one", () => {
    const { clears } = stubCanvas();
    const width = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(0);
    const { rerender } = render(<BandwidthChart theme={theme} displayMode="normal" bandwidthHistory={history()} />);
    const canvas = document.querySelector("canvas")!;
    expect(canvas.width).toBe(0);
    width.mockReturnValue(W);
    rerender(<BandwidthChart theme={theme} displayMode="normal" bandwidthHistory={history()} />);
    expect([canvas.width, canvas.height]).toEqual([2 * W, 2 * H]);
    rerender(<BandwidthChart theme={theme} displayMode="normal" bandwidthHistory={history()} />);
    expect(clears()).toBe(2);
  });

  it.each([
    ["the same figures in a new history", history({ in: 10 }), history({ in: 10 }), 0],
    ["a quiet second after quiet ones", history(), history(), 0],
    ["a new figure", history({ in: 10 }), history({ in: 11 }), 1],
  ])("%s: redrawn %i times, in the same canvas store", (_case, start, next, redraws) => {
    const { contexts, clears } = stubCanvas();
    const { rerender } = render(<BandwidthChart theme={theme} displayMode="normal" bandwidthHistory={start} />);
    const storeMade = vi.spyOn(HTMLCanvasElement.prototype, "width", "set");
    rerender(<BandwidthChart theme={theme} displayMode="normal" bandwidthHistory={next} />);
    expect(clears()).toBe(1 + redraws);
    expect(storeMade).not.toHaveBeenCalled();
    expect(contexts.flatMap((c) => c.calls).filter(([name]) => name === "setTransform")).toHaveLength(redraws);
  });

  it.each([
    ["normal", "38px"],
    ["expanded", "50px"],
  ] as const)("%s: plot box %s high, head rates of the newest sample", (displayMode, height) => {
    stubCanvas();
    const { container } = render(
      <BandwidthChart theme={theme} displayMode={displayMode} bandwidthHistory={history({ in: 2048, out: 1023 })} />,
    );
    expect(container.querySelector("canvas")!.parentElement!.style.height).toBe(height);
    expect(screen.getByText("↓ 2.0 KB/s")).toBeTruthy();
    expect(screen.getByText("↑ 1023 B/s")).toBeTruthy();
  });

  // jsdom has no font set: a stand-in whose faces load when the test says so.
  it.each(["loaded", "failed"] as const)(
    "faces still loading: the idle chart is drawn again once they have %s",
    async (outcome) => {
      const { clears } = stubCanvas();
      const settles: (() => void)[] = [];
      const settle = () => settles.forEach((one) => one());
      const loads: string[] = [];
      const fonts = {
        check: () => false,
        load: (font: string, text: string) => {
          loads.push(`${font}|${text}`);
          return new Promise<void>((resolve, reject) => {
            settles.push(outcome === "loaded" ? resolve : () => reject(new Error("no face")));
          });
        },
      };
      Object.defineProperty(document, "fonts", { value: fonts, configurable: true });
      try {
        const { rerender } = render(<BandwidthChart theme={theme} displayMode="normal" bandwidthHistory={history()} />);
        expect(clears()).toBe(1);
        expect(loads).toContain("8px 'JetBrains Mono', monospace|Start packet capture in Settings to see bandwidth");
        await act(async () => settle());
        expect(clears()).toBe(2);
        rerender(<BandwidthChart theme={theme} displayMode="normal" bandwidthHistory={history()} />);
        expect(clears()).toBe(2);
      } finally {
        delete (document as { fonts?: unknown }).fonts;
      }
    },
  );
});
