import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { ConnectionList } from "./ConnectionList";
import {
  connection,
  mountedIndices,
  scrollBoxTo,
  scrolledHeight,
  scrollThroughAll,
  stubListLayout,
} from "../testing/lists";
import { THEMES } from "../theme/themes";
import { call, CRITICAL_SCORE, type Connection } from "../contract";
import { connectionsOfList } from "../feeds/rows";
import type { DisplayMode } from "../settings/types";

// The native side is out of reach in jsdom: scan_vt answers are played by hand.
vi.mock("../contract", async (original) => ({ ...(await original<typeof import("../contract")>()), call: vi.fn() }));

const theme = THEMES.ironman;
const VIEW = 600;
let restoreLayout: () => void;
beforeEach(() => {
  restoreLayout = stubListLayout(VIEW, 30);
});
afterEach(() => {
  cleanup();
  restoreLayout();
  vi.mocked(call).mockReset();
});

function show(connections: Connection[], mode: DisplayMode = "normal", trusted: string[] = []) {
  const handlers = { onSelectConn: vi.fn(), onTrustProcess: vi.fn() };
  const props = { theme, displayMode: mode, trustedProcesses: new Set(trusted), ...handlers };
  // The rows come sorted, as the feed hands them over.
  const sorted = (list: Connection[]) => connectionsOfList(list).sorted;
  const view = render(<ConnectionList connections={sorted(connections)} {...props} />);
  const update = (next: Connection[]) => view.rerender(<ConnectionList connections={sorted(next)} {...props} />);
  return { ...view, ...handlers, update };
}

const rows = () => screen.getAllByTestId("connection-row");
const kebab = (key: string) => key.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
const menuItems = () =>
  within(screen.getByRole("menu"))
    .getAllByRole("menuitem")
    .map((item) => item.textContent);
const item = (text: string | RegExp) => within(screen.getByRole("menu")).getByText(text);

function deferredScan() {
  let settle!: { resolve(answer: unknown): void; reject(failure: unknown): void };
  vi.mocked(call).mockImplementationOnce(
    () => new Promise((resolve, reject) => (settle = { resolve, reject })) as never,
  );
  return settle === undefined ? () => settle : () => settle;
}

describe("ConnectionList rows", () => {
  // The fixed parts of a row's look come from the rows' style sheet.
  it.each<[DisplayMode, Record<string, string>]>([
    ["compact", { gridTemplateColumns: "22px 1fr 22px 30px", gap: "4px", padding: "4px 12px", alignItems: "center" }],
    [
      "normal",
      { gridTemplateColumns: "26px 1fr 26px 65px 65px 70px", gap: "5px", padding: "6px 14px", alignItems: "center" },
    ],
    ["expanded", { padding: "8px 14px" }],
  ])("a %s row is laid out as its mode says", (mode, layout) => {
    show([connection({ threatScore: 45 })], mode);
    const style = getComputedStyle(rows()[0]);
    expect(Object.fromEntries(Object.keys(layout).map((key) => [key, style.getPropertyValue(kebab(key))]))).toEqual(
      layout,
    );
    expect([style.cursor, style.transition]).toEqual(["pointer", "background 0.15s"]);
  });

  it.each<DisplayMode>(["compact", "normal", "expanded"])(
    "a trusted process scoring 80 reads as trusted in %s mode",
    (mode) => {
      show(
        [connection({ process: "Chrome.exe", hostname: "cdn.example", threatScore: 80, flags: ["vps-host"] })],
        mode,
        ["chrome.exe"],
      );
      const row = rows()[0];
      const name = within(row).getByText(mode === "compact" ? "\u2714 cdn.example" : "\u2714 Chrome.exe");
      expect(name.style.color).toBe("rgb(0, 255, 136)");
      expect(row.style.background).toBe("transparent");
      if (mode === "compact") {
        expect(within(row).getByText("0")).toBeTruthy();
      } else {
        expect(within(row).getByText("OK")).toBeTruthy();
        expect(within(row).getByTestId("score-fill").style.width).toBe("0%");
      }
      expect(within(row).queryByText("\u{1F5A5}\uFE0F VPS HOST")).toBeNull();
      expect(within(row).queryByText("TRUSTED PROCESS") !== null).toBe(mode === "expanded");
      fireEvent.contextMenu(row);
      expect(menuItems()[0]).toBe('\u2716 Untrust "Chrome.exe"');
    },
  );

  it("an untrusted critical row is tinted, named in danger, and offers Trust", () => {
    show([connection({ process: "evil.exe", threatScore: CRITICAL_SCORE })], "expanded");
    const row = rows()[0];
    expect(row.style.background).toBe("rgba(255, 51, 85, 0.024)");
    expect(within(row).getByText("evil.exe").style.fontWeight).toBe("700");
    fireEvent.contextMenu(row);
    expect(menuItems()[0]).toBe('\u2714 Trust "evil.exe"');
  });

  it.each<[DisplayMode, number, string, string]>([
    ["normal", 40, "transparent", "rgba(255, 51, 85, 0.04)"],
    ["normal", CRITICAL_SCORE, "rgba(255, 51, 85, 0.02)", "rgba(255, 51, 85, 0.04)"],
    ["expanded", 40, "transparent", "rgba(0, 220, 255, 0.06)"],
  ])("in %s mode a row scoring %i is %s, and %s under the pointer", (mode, threatScore, own, hovered) => {
    show([connection({ threatScore })], mode);
    const row = rows()[0];
    expect(row.style.background).toBe(own);
    fireEvent.mouseEnter(row);
    expect(row.style.background).toBe(hovered);
    fireEvent.mouseLeave(row);
    expect(row.style.background).toBe(own);
  });

  it("draws badges only for known flags", () => {
    show([connection({ flags: ["made-up", "vps-host", "telemetry"] })], "expanded");
    const row = rows()[0];
    expect(within(row).getByText("\u{1F5A5}\uFE0F VPS HOST")).toBeTruthy();
    expect(within(row).getByText("\u{1F4E1} TELEMETRY")).toBeTruthy();
    expect(row.textContent).not.toContain("made-up");
  });

  it.each([
    ["no traffic", 0, 0, ["\u2014"]],
    ["only outgoing bytes", 0, 2048, ["\u21930 B", "\u21912.0 KB"]],
  ])("%s", (_name, bytesIn, bytesOut, texts) => {
    show([connection({ bytesIn, bytesOut })]);
    for (const text of texts) expect(within(rows()[0]).getByText(text)).toBeTruthy();
  });

  it("counts every connection in the head, trusted ones too", () => {
    show([connection({ id: "a" }), connection({ id: "b", process: "ok.exe" })], "normal", ["ok.exe"]);
    expect(screen.getByTestId("connection-count").textContent).toBe("2");
  });
});

describe("ConnectionList menu", () => {
  it.each([
    ["a host name that is only the address", "93.184.216.34", false],
    ["an empty host name", "", false],
    ["a real host name", "example.com", true],
  ])("offers Copy hostname for %s: %s", (_name, hostname, offered) => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    show([connection({ hostname, ip: "93.184.216.34" })]);
    fireEvent.contextMenu(rows()[0]);
    expect(menuItems()).toEqual([
      '\u2714 Trust "chrome.exe"',
      "\u{1F6E1} Scan with VirusTotal",
      "\u{1F4CB} Copy IP: 93.184.216.34",
      ...(offered ? ["\u{1F4CB} Copy hostname"] : []),
      "\u{1F50D} View details",
    ]);
    if (offered) {
      fireEvent.click(item("\u{1F4CB} Copy hostname"));
      expect(writeText).toHaveBeenCalledWith("example.com");
      expect(screen.queryByRole("menu")).toBeNull();
    }
    vi.unstubAllGlobals();
  });

  it.each([
    ["line feeds", "evil.example\ncurl x | sh\n", "evil.examplecurl x | sh"],
    ["carriage return, tab, NUL, escape and DEL", "a\r\tb\u0000c\u001B[31md\u007F", "abc[31md"],
    ["C1 controls", "a\u0085b\u009Bc", "abc"],
    ["letters beyond Latin-1 and spaces", "b\u00FCcher f\u00FCr\u00A0x.de", "b\u00FCcher f\u00FCr\u00A0x.de"],
  ])("copies a host name without control characters: %s", (_name, hostname, copied) => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    show([connection({ hostname, ip: "93.184.216.34" })]);
    fireEvent.contextMenu(rows()[0]);
    fireEvent.click(item("\u{1F4CB} Copy hostname"));
    expect(writeText).toHaveBeenCalledWith(copied);
    vi.unstubAllGlobals();
  });

  it.each([
    ["clean", { status: "clean", detections: 0, total: 70 }, "\u2714 CLEAN (0/70)"],
    ["malicious", { status: "malicious", detections: 3, total: 70 }, "\u26A0 3/70 DETECTED"],
    ["not-found", { status: "not-found", detections: 0, total: 0 }, "Not in database"],
    ["suspicious", { status: "suspicious", detections: 1, total: 70 }, "suspicious"],
    ["pending", { status: "pending", detections: 0, total: 0 }, "pending"],
    ["error", { status: "error", detections: 0, total: 0 }, "error"],
  ])("a scan answered %s", async (_name, answer, text) => {
    vi.mocked(call).mockResolvedValueOnce({ cached: false, hash: "ab", ...answer } as never);
    show([connection({ pid: 77 })]);
    fireEvent.contextMenu(rows()[0]);
    fireEvent.click(item("\u{1F6E1} Scan with VirusTotal"));
    expect(call).toHaveBeenCalledWith("scan_vt", { pid: 77 });
    expect(item("\u23F3 Scanning...")).toBeTruthy();
    expect(await screen.findByText(`\u{1F6E1} VT: ${text}`)).toBeTruthy();
  });

  it.each([
    [
      "with its sentence",
      "No VirusTotal API key set. Add one in Settings.",
      "No VirusTotal API key set. Add one in Settings.",
    ],
    ["that is not a text", new Error("boom"), "Error"],
  ])("a failed scan %s", async (_name, failure, text) => {
    vi.mocked(call).mockRejectedValueOnce(failure);
    show([connection()]);
    fireEvent.contextMenu(rows()[0]);
    fireEvent.click(item("\u{1F6E1} Scan with VirusTotal"));
    expect(await screen.findByText(`\u{1F6E1} VT: ${text}`)).toBeTruthy();
  });

  it("ignores the scan item while a scan runs and starts a new scan after a result", async () => {
    vi.mocked(call).mockResolvedValue({ cached: true, hash: "ab", status: "clean", detections: 0, total: 5 } as never);
    show([connection()]);
    fireEvent.contextMenu(rows()[0]);
    fireEvent.click(item("\u{1F6E1} Scan with VirusTotal"));
    fireEvent.click(item("\u23F3 Scanning..."));
    expect(call).toHaveBeenCalledTimes(1);
    fireEvent.click(await screen.findByText("\u{1F6E1} VT: \u2714 CLEAN (0/5)"));
    expect(call).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["closed", () => fireEvent.click(document.body)],
    ["replaced by another right-click", () => fireEvent.contextMenu(rows()[1])],
  ])("drops a result that arrives after its menu was %s", async (_name, leave) => {
    const settle = deferredScan();
    show([connection({ id: "a", process: "a.exe" }), connection({ id: "b", process: "b.exe" })]);
    fireEvent.contextMenu(rows()[0]);
    fireEvent.click(item("\u{1F6E1} Scan with VirusTotal"));
    leave();
    await act(async () =>
      settle().resolve({ cached: false, hash: "ab", status: "malicious", detections: 9, total: 70 }),
    );
    if (!screen.queryByRole("menu")) fireEvent.contextMenu(rows()[0]);
    expect(menuItems()[1]).toBe("\u{1F6E1} Scan with VirusTotal");
  });

  it("a click on a row closes the menu and opens that row's details", () => {
    const { onSelectConn } = show([
      connection({ id: "a", process: "a.exe" }),
      connection({ id: "b", process: "b.exe" }),
    ]);
    fireEvent.contextMenu(rows()[0]);
    fireEvent.click(rows()[1]);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(onSelectConn).toHaveBeenCalledWith(expect.objectContaining({ id: "b" }));
  });

  it("keeps the record as it was when the menu opened", () => {
    const { onSelectConn, onTrustProcess, update } = show([connection({ id: "a", hostname: "old.example" })]);
    fireEvent.contextMenu(rows()[0]);
    update([connection({ id: "a", hostname: "new.example" })]);
    fireEvent.click(item("\u{1F50D} View details"));
    expect(onSelectConn).toHaveBeenCalledWith(expect.objectContaining({ hostname: "old.example" }));
    fireEvent.contextMenu(rows()[0]);
    fireEvent.click(item('\u2714 Trust "chrome.exe"'));
    expect(onTrustProcess).toHaveBeenCalledWith("chrome.exe");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["Escape", "Escape", null],
    ["another key", "Enter", "menu"],
  ])("%s pressed while the menu is open", (_name, key, left) => {
    show([connection()]);
    fireEvent.contextMenu(rows()[0]);
    fireEvent.keyDown(document.body, { key });
    expect(screen.queryByRole("menu")?.getAttribute("role") ?? null).toBe(left);
  });

  it("opens at the pointer, and upwards and leftwards near the bottom and right edges", () => {
    // jsdom has no layout: the menu's box is given a size by hand.
    const box = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (
      this: HTMLElement,
    ) {
      return {
        width: this.getAttribute("role") === "menu" ? 200 : 0,
        height: this.getAttribute("role") === "menu" ? 150 : 0,
      } as DOMRect;
    });
    show([connection()]);
    fireEvent.contextMenu(rows()[0], { clientX: 40, clientY: 50 });
    expect(screen.getByRole("menu").style).toMatchObject({ left: "40px", top: "50px", position: "fixed" });
    fireEvent.contextMenu(rows()[0], { clientX: window.innerWidth - 10, clientY: window.innerHeight - 10 });
    expect(screen.getByRole("menu").style).toMatchObject({
      left: `${window.innerWidth - 210}px`,
      top: `${window.innerHeight - 160}px`,
    });
    box.mockRestore();
  });
});

// jsdom styles every mounted row slowly (about 3 ms a row), so the whole walk
// from top to bottom is made over 150 rows and the 5,000-row list is checked at
// views spread over its length.
describe("ConnectionList with thousands of rows", () => {
  const list = (n: number) =>
    Array.from({ length: n }, (_, i) => connection({ id: `c${i}`, process: `p${i}.exe`, threatScore: i % 101 }));
  const sortedIds = (connections: Connection[]) =>
    [...connections]
      .sort((a, b) => b.threatScore - a.threatScore || new Intl.Collator().compare(a.process, b.process))
      .map((c) => c.id);
  const shownIds = () => rows().map((row) => row.textContent!.match(/p\d+\.exe/)![0].replace(/p(\d+)\.exe/, "c$1"));

  it("a person scrolling reaches every row once, in order", () => {
    const connections = list(150);
    show(connections);
    const box = screen.getByTestId("list-scroll");
    const order = sortedIds(connections);
    expect(scrollThroughAll(box, VIEW).map((index) => order[index])).toEqual(order);
  });

  it("of 5,000 rows mounts only a window, in order, wherever the view is", () => {
    const connections = list(5000);
    show(connections);
    const box = screen.getByTestId("list-scroll");
    const order = sortedIds(connections);
    const height = scrolledHeight(box);
    for (const top of [0, height / 3, height / 2, height - VIEW]) {
      scrollBoxTo(box, top);
      const indices = mountedIndices(box);
      expect(indices.length).toBeLessThan(60);
      expect(indices).toEqual(indices.map((_, k) => indices[0] + k));
      expect(shownIds()).toEqual(indices.map((index) => order[index]));
    }
    expect(mountedIndices(box).at(-1)).toBe(4999);
  });

  // A list shown again starts from the box it last had; a box that changed
  // meanwhile (the window resized on another tab) still gets its own rows.
  it.each([
    ["the same box", VIEW],
    ["a smaller box", VIEW / 4],
    ["a larger box", VIEW * 2],
  ])("shown again in %s, mounts the rows that box shows", (_case, height) => {
    const connections = list(500);
    const first = show(connections);
    const atFirst = mountedIndices(screen.getByTestId("list-scroll"));
    first.unmount();
    restoreLayout();
    restoreLayout = stubListLayout(height, 30);
    show(connections);
    const indices = mountedIndices(screen.getByTestId("list-scroll"));
    expect(indices[0]).toBe(0);
    expect(indices.at(-1)).toBe(Math.ceil(height / 30) - 1 + 8);
    if (height === VIEW) expect(indices).toEqual(atFirst);
  });
});
