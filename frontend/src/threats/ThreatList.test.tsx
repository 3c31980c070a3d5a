import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { ThreatList, threatHeadText } from "./ThreatList";
import { connection, stubListLayout } from "../testing/lists";
import { THEMES } from "../theme/themes";
import { SUSPICIOUS_SCORE, type Connection } from "../contract";
import { rowsOf } from "../feeds/rows";
import type { DisplayMode } from "../settings/types";

const theme = THEMES.ironman;
let restoreLayout: () => void;
beforeEach(() => {
  restoreLayout = stubListLayout(600, 60);
});
afterEach(() => {
  cleanup();
  restoreLayout();
});

function show(threats: Connection[], mode: DisplayMode = "normal") {
  const handlers = { onSelectConn: vi.fn(), onTrustProcess: vi.fn() };
  render(<ThreatList threats={rowsOf(threats)} theme={theme} displayMode={mode} {...handlers} />);
  return handlers;
}

const rows = () => screen.getAllByTestId("threat-row");

describe("ThreatList", () => {
  it.each([
    [1, "\u26A0 1 THREAT DETECTED"],
    [2, "\u26A0 2 THREATS DETECTED"],
    [5000, "\u26A0 5000 THREATS DETECTED"],
  ])("reads %i threats in the head as %s", (n, text) => {
    expect(threatHeadText(n)).toBe(text);
  });

  it("shows ALL CLEAR and no head without threats", () => {
    show([]);
    expect(screen.getByText("ALL CLEAR")).toBeTruthy();
    expect(screen.getByText("No threats detected")).toBeTruthy();
    expect(screen.queryByText(/DETECTED/)).toBeNull();
  });

  it("keeps the order it is given and colours by score", () => {
    show([
      connection({ id: "a", process: "forty.exe", threatScore: 40 }),
      connection({ id: "b", process: "ninety.exe", threatScore: 90 }),
    ]);
    expect(screen.getByText("\u26A0 2 THREATS DETECTED")).toBeTruthy();
    const [first, second] = rows();
    expect(within(first).getByText("forty.exe").style.color).toBe("rgb(255, 170, 0)");
    expect(first.style.background).toBe("rgba(255, 170, 0, 0.024)");
    expect(within(second).getByText("ninety.exe").style.color).toBe("rgb(255, 51, 85)");
    expect(second.style.background).toBe("rgba(255, 51, 85, 0.03)");
  });

  it.each([
    ["a known country", "US", "\u2192 example.com:443 \u{1F1FA}\u{1F1F8} Edgecast"],
    ["no country entry", "\u2014", "\u2192 example.com:443"],
  ])("names the destination for %s", (_name, country, text) => {
    show([connection({ country, threatScore: SUSPICIOUS_SCORE })]);
    expect(within(rows()[0]).getByText(text)).toBeTruthy();
  });

  it.each<[DisplayMode, boolean]>([
    ["compact", false],
    ["normal", true],
  ])("in %s mode shows the traffic line: %s", (mode, shown) => {
    show([connection({ threatScore: SUSPICIOUS_SCORE, proto: "UDP", port: 5353 })], mode);
    expect(within(rows()[0]).queryByText("UDP :5353") !== null).toBe(shown);
  });

  it("trusts from its button without opening the details", () => {
    const { onTrustProcess, onSelectConn } = show([connection({ process: "Evil.exe", threatScore: 70 })]);
    const button = within(rows()[0]).getByText("\u2714 TRUST");
    expect(button.getAttribute("title")).toBe("Trust Evil.exe");
    fireEvent.click(button);
    expect(onTrustProcess).toHaveBeenCalledWith("Evil.exe");
    expect(onSelectConn).not.toHaveBeenCalled();
  });

  it("offers trust, scan, copy IP and details in its menu, without host-name copy", () => {
    show([connection({ process: "evil.exe", threatScore: 70, hostname: "bad.example", ip: "203.0.113.9" })]);
    fireEvent.contextMenu(rows()[0]);
    const items = within(screen.getByRole("menu"))
      .getAllByRole("menuitem")
      .map((item) => item.textContent);
    expect(items).toEqual([
      '\u2714 Trust "evil.exe"',
      "\u{1F6E1} Scan with VirusTotal",
      "\u{1F4CB} Copy IP: 203.0.113.9",
      "\u{1F50D} View details",
    ]);
  });
});
