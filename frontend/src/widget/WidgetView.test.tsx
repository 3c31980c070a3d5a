import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { connection } from "../testing/lists";
import type { Connection } from "../contract";
import { rowsOf } from "../feeds/rows";
import type { BandwidthSample } from "../feeds/types";
import { MAKER_URL } from "../frame/maker";
import { installFakeShell, settle, type FakeShell } from "../testing/fakeShell";
import { THEMES, type Theme } from "../theme/themes";
import { WidgetView, type WidgetViewProps } from "./WidgetView";

const theme = THEMES.ironman;
const QUIET: BandwidthSample[] = Array.from({ length: 60 }, () => ({ in: 0, out: 0 }));

// jsdom writes colours back as rgb()/rgba(); compare in the same form.
function css(value: string, property: "color" | "background" = "color"): string {
  const probe = document.createElement("div");
  probe.style[property] = value;
  return probe.style[property];
}

type Fields = Partial<Omit<WidgetViewProps, "threats">> & { threats?: Connection[] };

function props({ threats = [], ...fields }: Fields = {}): WidgetViewProps {
  return {
    theme,
    threatCount: threats.length,
    threats: rowsOf(threats),
    flash: false,
    connectionCount: threats.length,
    totals: { in: 0, out: 0 },
    processCount: 0,
    countryCount: 0,
    bandwidthHistory: QUIET,
    onExpand: vi.fn(),
    onOpenSettings: vi.fn(),
    ...fields,
  };
}

const threat = (id: string, fields: Partial<Connection> = {}) => connection({ id, threatScore: 50, ...fields });
const rows = () => screen.queryAllByTestId("widget-threat");
const destinations = () => screen.queryAllByTestId("widget-destination").map((d) => d.textContent);

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  // jsdom has no 2D canvas; the sparkline tests stand in a recording one.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("WidgetView status and threats", () => {
  it.each([
    [0, "ALL CLEAR", "0 THREATS"],
    [1, "THREATS DETECTED", "1 THREAT"],
    [2, "THREATS DETECTED", "2 THREATS"],
  ])("n = %i reads %s and %s", (n, state, count) => {
    const threats = Array.from({ length: n }, (_, i) => threat(`t${i}`));
    render(<WidgetView {...props({ threats, connectionCount: n + 1 })} />);
    const status = screen.getByTestId("widget-status").textContent;
    expect(status).toContain(state);
    expect(status).toContain(`${count} • ${n + 1} CONN`);
    expect(screen.queryByText("NO THREATS") !== null).toBe(n === 0);
  });

  it("shows the first three threats in list order and how many more there are", () => {
    const threats = [90, 35, 70, 40, 99].map((threatScore, i) =>
      threat(`t${i}`, { threatScore, process: `p${i}.exe` }),
    );
    render(<WidgetView {...props({ threats })} />);
    expect(rows().map((r) => r.textContent)).toEqual([
      "⚠p0.exe→example.com90",
      "⚠p1.exe→example.com35",
      "⚠p2.exe→example.com70",
    ]);
    expect(screen.getByText("+2 more")).toBeTruthy();
  });

  it.each([
    ["10.1.2.3", "10.1.2.3", "10.1.2.3"],
    ["", "10.1.2.3", "10.1.2.3"],
    ["eighteen-chars.com", "10.1.2.3", "eighteen-chars.com"],
    ["nineteen-chars1.com", "10.1.2.3", "nineteen-chars1.…"],
    ["a".repeat(30), "10.1.2.3", `${"a".repeat(16)}…`],
  ])("host %j with ip %s shows %j", (hostname, ip, shown) => {
    render(<WidgetView {...props({ threats: [threat("t", { hostname, ip })] })} />);
    expect(destinations()).toEqual([shown]);
  });

  it.each([
    [45, theme.warning, false],
    [75, theme.danger, true],
  ])("a threat of score %i is drawn in its band colour, tinted: %s", (threatScore, colour, tinted) => {
    render(<WidgetView {...props({ threats: [threat("t", { threatScore })] })} />);
    const row = rows()[0];
    expect((row.firstElementChild as HTMLElement).style.color).toBe(css(colour));
    expect(row.style.background).toBe(tinted ? css(`${theme.danger}06`, "background") : "transparent");
  });
});

describe("WidgetView figures", () => {
  it("shows totals, the newest rates and the counters", () => {
    const history = [...QUIET.slice(1), { in: 1536, out: 3 * 1048576 }];
    render(
      <WidgetView
        {...props({
          totals: { in: 2048, out: 5 * 1048576 },
          bandwidthHistory: history,
          processCount: 7,
          countryCount: 3,
        })}
      />,
    );
    for (const shown of ["2.0 KB", "5.00 MB", "▼ 1.5 KB/s", "▲ 3.0 MB/s", "↓ IN", "↑ OUT"]) {
      expect(screen.getByText(shown)).toBeTruthy();
    }
    expect(screen.getByText("PROCS").parentElement?.textContent).toContain("PROCS 7");
    expect(screen.getByText(/^CC/).textContent).toBe("CC 3");
  });
});

describe("WidgetView bar and footer", () => {
  it.each([
    ["Expand", "onExpand"],
    ["Settings", "onOpenSettings"],
  ] as const)("%s calls the root view", (title, handler) => {
    const p = props();
    render(<WidgetView {...p} />);
    fireEvent.click(screen.getByTitle(title));
    expect(p[handler]).toHaveBeenCalledOnce();
  });

  it("hides, closes and drags the window, but a press on a button drags nothing", async () => {
    render(<WidgetView {...props()} />);
    fireEvent.mouseDown(screen.getByTitle("Minimize"));
    fireEvent.click(screen.getByTitle("Minimize"));
    fireEvent.click(screen.getByTitle("Close"));
    fireEvent.mouseDown(screen.getByText("SKD"));
    fireEvent.click(screen.getByText("MIRTHWELL"));
    await act(settle);
    expect(shell.sent).toEqual([
      { cmd: "plugin:window|hide", args: {} },
      { cmd: "plugin:window|close", args: {} },
      { cmd: "plugin:window|start_dragging", args: {} },
      { cmd: "plugin:shell|open", args: { path: MAKER_URL } },
    ]);
  });
});

describe("WidgetView sparkline", () => {
  // A recording 2D context and a laid-out canvas size.
  function stubCanvas() {
    const drawn: { calls: string[]; strokes: string[]; size: [number, number] }[] = [];
    vi.spyOn(HTMLCanvasElement.prototype, "clientWidth", "get").mockReturnValue(180);
    vi.spyOn(HTMLCanvasElement.prototype, "clientHeight", "get").mockReturnValue(28);
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      const frame = {
        calls: [] as string[],
        strokes: [] as string[],
        size: [this.width, this.height] as [number, number],
      };
      drawn.push(frame);
      const record =
        (name: string) =>
        (...args: unknown[]) =>
          frame.calls.push(`${name}(${args.join(",")})`);
      const ctx = {
        strokeStyle: "",
        fillStyle: "",
        lineWidth: 0,
        scale: record("scale"),
        setTransform: record("setTransform"),
        clearRect: record("clearRect"),
        beginPath: record("beginPath"),
        moveTo: record("moveTo"),
        lineTo: record("lineTo"),
        closePath: record("closePath"),
        fill: () => frame.calls.push(`fill ${ctx.fillStyle}`),
        stroke: () => {
          frame.strokes.push(`${ctx.strokeStyle} ${ctx.lineWidth}`);
          frame.size = [this.width, this.height];
        },
      };
      return ctx as unknown as CanvasRenderingContext2D;
    });
    return drawn;
  }

  it("draws both series at twice the size, a quiet minute half a pixel above the bottom", () => {
    const drawn = stubCanvas();
    render(<WidgetView {...props()} />);
    expect(drawn).toHaveLength(1);
    const [frame] = drawn;
    expect(frame.size).toEqual([360, 56]);
    expect(frame.calls.slice(0, 3)).toEqual(["scale(2,2)", "clearRect(0,0,180,28)", "beginPath()"]);
    expect(frame.calls).toContain("moveTo(0,27.5)");
    expect(frame.strokes).toEqual([`${theme.primary} 1`, `${theme.accent} 1`]);
    expect(frame.calls.filter((c) => c.startsWith("fill"))).toEqual([
      `fill ${theme.primary}25`,
      `fill ${theme.accent}18`,
    ]);
  });

  it("redraws only when the history or the theme changes", () => {
    const drawn = stubCanvas();
    const first = props();
    const view = render(<WidgetView {...first} />);
    const again = (fields: Partial<WidgetViewProps>) => view.rerender(<WidgetView {...first} {...fields} />);
    again({ totals: { in: 10, out: 10 }, processCount: 4, threatCount: 2 });
    expect(drawn).toHaveLength(1);
    const next = [...QUIET.slice(1), { in: 500, out: 100 }];
    again({ bandwidthHistory: next });
    expect(drawn).toHaveLength(2);
    again({ bandwidthHistory: next, theme: THEMES.matrix as Theme });
    expect(drawn).toHaveLength(3);
    expect(drawn[2].strokes[0]).toBe(`${THEMES.matrix.primary} 1`);
  });

  it("draws nothing but the cleared canvas with fewer than two samples", () => {
    const drawn = stubCanvas();
    render(<WidgetView {...props({ bandwidthHistory: [{ in: 5, out: 5 }] })} />);
    expect(drawn[0].calls).toEqual(["scale(2,2)", "clearRect(0,0,180,28)"]);
  });
});
