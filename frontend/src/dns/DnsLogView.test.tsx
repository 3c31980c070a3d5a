import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render, screen, within } from "@testing-library/react";
import { DnsLogView } from "./DnsLogView";
import { dnsEntry, mountedIndices, scrollBoxTo, scrolledHeight, stubListLayout } from "../testing/lists";
import { THEMES } from "../theme/themes";
import type { DnsEntry } from "../contract";
import { rowsOf } from "../feeds/rows";
import type { DisplayMode } from "../settings/types";

const theme = THEMES.ironman;
const VIEW = 500;
let restoreLayout: () => void;
beforeEach(() => {
  restoreLayout = stubListLayout(VIEW, 25);
});
afterEach(() => {
  cleanup();
  restoreLayout();
});

const show = (dnsLog: DnsEntry[], mode: DisplayMode = "normal") => {
  const view = render(<DnsLogView dnsLog={rowsOf(dnsLog)} theme={theme} displayMode={mode} />);
  return (next: DnsEntry[]) => view.rerender(<DnsLogView dnsLog={rowsOf(next)} theme={theme} displayMode={mode} />);
};
const rows = () => screen.getAllByTestId("dns-row");
const log = (n: number, from = 0) =>
  Array.from({ length: n }, (_, k) => dnsEntry({ id: `d${from + k}`, domain: `host${from + k}.example` }));

describe("DnsLogView", () => {
  it.each<[DisplayMode, string[], string]>([
    ["compact", ["DOMAIN", "TYPE", "IP"], "1fr 36px 90px"],
    ["normal", ["DOMAIN", "TYPE", "RESOLVED IP", "PROCESS"], "1fr 44px 110px 100px"],
    ["expanded", ["DOMAIN", "TYPE", "RESOLVED IP", "PROCESS"], "1fr 44px 110px 100px"],
  ])("lays out %s mode in its columns", (mode, captions, columns) => {
    show([dnsEntry({ process: "chrome.exe" })], mode);
    const head = screen.getByText("DOMAIN").parentElement!;
    expect([...head.children].map((cell) => cell.textContent)).toEqual(captions);
    expect(getComputedStyle(head).gridTemplateColumns).toBe(columns);
    const row = rows()[0];
    expect(getComputedStyle(row).gridTemplateColumns).toBe(columns);
    expect(row.children).toHaveLength(captions.length);
    expect(within(row).queryByText("chrome.exe") !== null).toBe(mode !== "compact");
  });

  it("colours record types and leaves a query's address empty", () => {
    show([
      dnsEntry({ id: "q", domain: "query.example", type: "A", ip: "", responseIps: [] }),
      dnsEntry({ id: "six", domain: "six.example", type: "AAAA", ip: "2001:db8::1" }),
    ]);
    const [query, six] = rows();
    expect(within(query).getByText("A").style.color).toBe("rgb(0, 255, 136)");
    expect(query.children[2].textContent).toBe("");
    expect(within(six).getByText("AAAA").style.color).toBe("rgb(170, 136, 255)");
  });

  it("marks suspicious entries", () => {
    show([dnsEntry({ domain: "bad.example", suspicious: true })]);
    const domain = within(rows()[0]).getByText("\u{1F6A8} bad.example");
    expect(domain.style.color).toBe("rgb(255, 51, 85)");
    expect(rows()[0].style.background).toBe("rgba(255, 51, 85, 0.02)");
  });

  it("says so under the head when nothing was captured", () => {
    show([]);
    expect(screen.getByText("DOMAIN")).toBeTruthy();
    expect(
      screen.getByText("No DNS queries captured yet. Start packet capture in Settings to see DNS traffic."),
    ).toBeTruthy();
  });

  it("fades the first rows in one after another", () => {
    show(log(3));
    expect(rows().map((row) => row.style.animation)).toEqual([
      "fadeIn 0.2s ease 0s both",
      "fadeIn 0.2s ease 0.04s both",
      "fadeIn 0.2s ease 0.08s both",
    ]);
  });

  it("of 5,000 entries mounts a window in log order, and the newest rows fade without a long delay", () => {
    const update = show(log(5000));
    const box = screen.getByTestId("list-scroll");
    for (const top of [scrolledHeight(box) / 2, scrolledHeight(box) - VIEW]) {
      scrollBoxTo(box, top);
      const indices = mountedIndices(box);
      expect(indices.length).toBeLessThan(60);
      expect(rows().map((row) => row.firstElementChild!.textContent)).toEqual(
        indices.map((index) => `host${index}.example`),
      );
    }
    // Scrolled to rows that were in the log all along: they show without a fade.
    const before = new Set(rows().map((row) => row.firstElementChild!.textContent));
    update([...log(4999, 1), ...log(1, 5000)]);
    scrollBoxTo(box, scrolledHeight(box) - VIEW);
    const newest = within(box).getByText("host5000.example").parentElement!;
    const delay = Number(newest.style.animation.match(/ease (-?[\d.]+)s/)![1]);
    expect(delay).toBeLessThanOrEqual(1.6);
    for (const row of rows()) {
      if (!before.has(row.firstElementChild!.textContent) && row !== newest) expect(row.style.animation).toBe("");
    }
  });
});
