import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { connection, stubListLayout } from "./testing/lists";
import { CRITICAL_SCORE, SUSPICIOUS_SCORE, type Connection } from "./contract";
import { MAKER_URL } from "./frame/maker";
import { SUBTITLE } from "./frame/TitleBar";
import { cssColor, renderPage, wholeText } from "./testing/page";
import { THEMES } from "./theme/themes";

const threat = (process: string, threatScore = 45): Connection =>
  connection({ id: `${process}-${threatScore}`, process, threatScore });
const threats = (count: number) => Array.from({ length: count }, (_, i) => threat(`bad${i}.exe`));

const threatsTab = () => screen.getByRole("button", { name: /^⚠ THREATS/ });
const statValue = (label: string) => screen.getByText(label, { exact: true }).nextElementSibling as HTMLElement;

describe("threats derived by the root view", () => {
  it.each<[string, Partial<Connection>, string[], string]>([
    [
      "trusted in other capitals",
      { process: "Chrome.exe", threatScore: SUSPICIOUS_SCORE },
      ["chrome.exe"],
      "⚠ THREATS",
    ],
    [
      "not trusted, at the suspicious score",
      { process: "Chrome.exe", threatScore: SUSPICIOUS_SCORE },
      [],
      "⚠ THREATS (1)",
    ],
    ["just under the suspicious score", { process: "evil.exe", threatScore: SUSPICIOUS_SCORE - 1 }, [], "⚠ THREATS"],
    ["null score", { process: "evil.exe", threatScore: null as unknown as number }, [], "⚠ THREATS"],
    ["missing process", { process: undefined, threatScore: CRITICAL_SCORE }, ["chrome.exe"], "⚠ THREATS (1)"],
  ])("%s", async (_case, fields, trusted, label) => {
    await renderPage({ connections: [connection(fields)], stored: { "skd-trusted": JSON.stringify(trusted) } });
    expect(threatsTab().textContent).toBe(label);
    expect(screen.queryByText(/^⚠ \d+$/)?.textContent).toBe(label === "⚠ THREATS" ? undefined : "⚠ 1");
  });

  it("counts distinct processes and countries, the dash and a missing value each as one", async () => {
    await renderPage({
      connections: [
        connection({ id: "1", process: "a.exe", country: "DE" }),
        connection({ id: "2", process: "a.exe", country: "—" }),
        connection({ id: "3", process: "b.exe", country: undefined }),
        connection({ id: "4", process: "A.exe", country: "DE" }),
      ],
    });
    expect([statValue("CONN"), statValue("PROCS"), statValue("COUNTRIES")].map((e) => e.textContent)).toEqual([
      "4",
      "3",
      "3",
    ]);
  });
});

describe("threat flash", () => {
  afterEach(() => vi.useRealTimers());

  const fakeTime = () =>
    vi.useFakeTimers({
      toFake: [
        "setTimeout",
        "clearTimeout",
        "setInterval",
        "clearInterval",
        "requestAnimationFrame",
        "cancelAnimationFrame",
      ],
    });
  const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  async function page() {
    const view = await renderPage();
    const theme = THEMES.ironman;
    const flashing = () => {
      const style = view.root().style;
      const alert = style.borderColor === cssColor(`${theme.danger}60`);
      expect(style.animation.includes("alertPulse")).toBe(alert);
      return alert;
    };
    return { ...view, flashing };
  }

  it("0 → 2 → 3 within a second is one flash ending 1200 ms after the change to 3", async () => {
    fakeTime();
    const { pushConnections, flashing, root } = await page();
    expect(flashing()).toBe(false);

    pushConnections(threats(2));
    expect(flashing()).toBe(false); // on at the next animation frame
    advance(20);
    expect(flashing()).toBe(true);
    advance(580);
    pushConnections(threats(3));
    advance(1180); // 1760 ms after the first change: still the same flash
    expect(flashing()).toBe(true);
    advance(20);
    expect(flashing()).toBe(false);
    expect(root().style.borderColor).toBe(cssColor(THEMES.ironman.border));
  });

  it("2 → 0 during a flash shows no flash colour from then on", async () => {
    fakeTime();
    const { pushConnections, flashing } = await page();
    pushConnections(threats(2));
    advance(20);
    expect(flashing()).toBe(true);
    pushConnections([]);
    expect(flashing()).toBe(false);
    advance(2000);
    expect(flashing()).toBe(false);
  });

  it("flashes at the first render when threats are already there", async () => {
    fakeTime();
    const { flashing } = await renderPage({ connections: threats(1) }).then(async (view) => ({
      ...view,
      flashing: () => view.root().style.borderColor === cssColor(`${THEMES.ironman.danger}60`),
    }));
    advance(20);
    expect(flashing()).toBe(true);
    advance(1200);
    expect(flashing()).toBe(false);
  });
});

describe("widget mode", () => {
  afterEach(() => vi.useRealTimers());

  it("a rounded box with the widget, flashing its border without the pulse", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    const { root, container } = await renderPage({ connections: threats(1) });
    fireEvent.click(screen.getByTitle("Collapse to widget"));
    act(() => vi.advanceTimersByTime(20));
    expect(root().style.borderRadius).toBe("4px");
    expect(root().style.borderColor).toBe(cssColor(`${THEMES.ironman.danger}60`));
    expect(root().style.animation).toBe("");
    expect(root().contains(screen.getByTestId("widget-view"))).toBe(true);
    expect(container.querySelector("[style*='scanDown']")).toBeNull();
    fireEvent.click(screen.getByTitle("Settings"));
    expect(root().firstElementChild).toBe(screen.getByTestId("settings-panel"));
  });
});

describe("display modes", () => {
  it("compact: no subtitle, no PROCS and COUNTRIES, no chart", async () => {
    const { container } = await renderPage({ stored: { "skd-display": "compact" } });
    expect(screen.queryByText(wholeText(SUBTITLE))).toBeNull();
    expect(screen.queryByText("PROCS")).toBeNull();
    expect(screen.queryByText("COUNTRIES")).toBeNull();
    expect(screen.queryByText("BANDWIDTH")).toBeNull();
    expect(container.querySelector("canvas")).toBeNull();
    expect(screen.getByText("CONN")).toBeTruthy();
  });

  it.each([
    ["normal", "NORMAL"],
    ["expanded", "EXPANDED"],
    ["compact", "COMPACT"],
    ["huge", "NORMAL"],
  ])("footer for the stored mode %s", async (stored, shown) => {
    await renderPage({ stored: { "skd-display": stored } });
    expect(screen.getByText("MIRTHWELL").parentElement!.textContent).toBe(`SKD v1.1 • ${shown} • MIRTHWELL`);
  });
});

describe("colour roles", () => {
  const theme = THEMES.light;

  it.each([
    ["IN", theme.primary],
    ["OUT", theme.accent],
    ["CONN", theme.success],
    ["PROCS", theme.info],
    ["COUNTRIES", theme.warning],
  ])("%s value in its role of the chosen theme", async (label, color) => {
    await renderPage({ stored: { "skd-theme": "light" } });
    expect(statValue(label).style.color).toBe(cssColor(color));
  });

  it("an unknown stored theme shows Iron Man", async () => {
    await renderPage({ stored: { "skd-theme": "neon" } });
    expect(statValue("IN").style.color).toBe(cssColor(THEMES.ironman.primary));
  });

  it.each<[string, number, string]>([
    ["selected, no threats", 0, theme.primary],
    ["selected, threats", 2, theme.danger],
  ])("threats tab %s", async (_case, count, color) => {
    await renderPage({ stored: { "skd-theme": "light" }, connections: threats(count) });
    fireEvent.click(threatsTab());
    expect(threatsTab().style.color).toBe(cssColor(color));
  });

  it("unselected threats tab: dimmed text, or danger at alpha 88 with threats", async () => {
    const { pushConnections } = await renderPage({ stored: { "skd-theme": "light" } });
    expect(threatsTab().style.color).toBe(cssColor(theme.textDim));
    pushConnections(threats(1));
    expect(threatsTab().style.color).toBe(cssColor(`${theme.danger}88`));
  });
});

describe("frame", () => {
  it("the footer link opens the maker's page through the shell", async () => {
    const { shell } = await renderPage();
    fireEvent.click(screen.getByText("MIRTHWELL"));
    expect(shell.sent.filter((m) => m.cmd === "plugin:shell|open").map((m) => m.args)).toEqual([{ path: MAKER_URL }]);
  });

  it("the title bar drags the window, but not from its buttons", async () => {
    const { shell } = await renderPage();
    const bar = screen.getByAltText("SKD").closest("div")!.parentElement!;
    fireEvent.mouseDown(within(bar).getByText("⚙"));
    fireEvent.mouseDown(screen.getByText(wholeText(SUBTITLE)));
    expect(shell.commands().filter((c) => c === "plugin:window|start_dragging")).toHaveLength(1);
  });

  it("collapse shows the widget and expand returns to the same tab", async () => {
    await renderPage({ connections: threats(1) });
    fireEvent.click(threatsTab());
    fireEvent.click(screen.getByTitle("Collapse to widget"));
    expect(screen.queryByText("BANDWIDTH")).toBeNull();
    fireEvent.click(screen.getByTitle("Expand"));
    expect(threatsTab().style.color).toBe(cssColor(THEMES.ironman.danger));
    expect(screen.getByText("BANDWIDTH")).toBeTruthy();
  });
});

describe("selection and overlays", () => {
  afterEach(() => restoreLayout?.());
  let restoreLayout: (() => void) | undefined;

  async function pageWithRow(fields: Partial<Connection>) {
    restoreLayout = stubListLayout(300, 30);
    const view = await renderPage({ connections: [connection({ id: "a", ...fields })] });
    fireEvent.click(screen.getAllByTestId("connection-row")[0]);
    return view;
  }

  it("details keep the record as chosen, and any tab closes them", async () => {
    const { pushConnections } = await pageWithRow({ hostname: "old.example" });
    pushConnections([connection({ id: "a", hostname: "new.example" })]);
    expect(within(screen.getByTestId("connection-details")).queryAllByText(/old\.example/)).not.toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "◈ DNS" }));
    expect(screen.queryByTestId("connection-details")).toBeNull();
  });

  it("places Settings, then the details, before the title bar", async () => {
    const { root } = await pageWithRow({});
    fireEvent.click(screen.getByText("⚙"));
    const children = [...root().children];
    const at = (element: Element) => children.findIndex((child) => child.contains(element));
    const settings = at(screen.getByTestId("settings-panel"));
    const details = at(screen.getByTestId("connection-details"));
    const titleBar = at(screen.getByText(wholeText(SUBTITLE)));
    expect([settings, details, titleBar]).toEqual([5, 6, 7]); // after the scan line and four corner marks
  });
});
