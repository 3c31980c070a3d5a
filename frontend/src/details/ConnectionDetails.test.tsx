import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { connection } from "../testing/lists";
import type { Connection } from "../contract";
import { installFakeShell, settle } from "../testing/fakeShell";
import { THEMES } from "../theme/themes";
import { ConnectionDetails } from "./ConnectionDetails";

const theme = THEMES.ironman;

afterEach(cleanup);

// jsdom writes colours back as rgb()/rgba(); compare in the same form.
function css(colour: string): string {
  const probe = document.createElement("div");
  probe.style.color = colour;
  return probe.style.color;
}

function show(conn: Connection, isTrusted = false) {
  const handlers = { onClose: vi.fn(), onTrustProcess: vi.fn() };
  const view = render(<ConnectionDetails connection={conn} theme={theme} isTrusted={isTrusted} {...handlers} />);
  const rerender = (next: Connection) =>
    view.rerender(<ConnectionDetails connection={next} theme={theme} isTrusted={isTrusted} {...handlers} />);
  return { ...view, ...handlers, rerender };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const chip = () => screen.queryByTestId("reputation-chip");
const scanButton = () => screen.getByText(/SCAN VT|SCANNING/, { selector: "button" });

describe("ConnectionDetails traffic ratio", () => {
  it.each([
    [5, 0, "∞:1", false],
    [0, 0, "∞:1", false],
    [1000, 300, "3.3:1", false],
    [100, 501, "0.2:1", true],
    [100, 500, "0.2:1", false],
  ])("in %i, out %i reads %s, marked: %s", (bytesIn, bytesOut, text, marked) => {
    show(connection({ bytesIn, bytesOut }));
    expect(screen.getByTestId("ratio").textContent).toBe(text);
    expect(screen.getByTestId("ratio").style.color).toBe(css(marked ? theme.danger : theme.text));
    expect(screen.getByTestId("traffic-RATIO").dataset.marking).toBe(marked ? "alert" : "none");
    expect(screen.queryByText(/MORE OUT THAN IN/) !== null).toBe(marked);
  });
});

describe("ConnectionDetails file reputation", () => {
  it.each([
    ["pending", 0, 0, "⏳ SCANNING...", null, theme.info],
    ["malicious", 3, 70, "⚠ 3/70 DETECTED", "3 of 70 engines flagged this file", theme.danger],
    ["suspicious", 2, 70, "⚠ 2/70 SUSPICIOUS", "2 of 70 engines flagged this file", theme.warning],
    ["clean", 0, 70, "✔ CLEAN", "0/70 engines flagged", theme.success],
    ["not-found", 0, 0, "NOT IN DATABASE", null, theme.textDim],
    ["error", 0, 0, "SCAN ERROR", null, theme.textDim],
  ])("the record's %s shows its chip and engines line", (vtStatus, vtDetections, vtTotal, text, engines, colour) => {
    show(connection({ vtStatus, vtDetections, vtTotal }));
    expect(chip()!.textContent).toBe(text);
    expect(chip()!.style.color).toBe(css(colour));
    const box = screen.getByTestId("details-reputation");
    expect(box.textContent).toContain("🛡 VIRUSTOTAL SCAN");
    if (engines) expect(box.textContent).toContain(engines);
    else expect(box.textContent).not.toMatch(/engines/);
  });

  it.each([
    ["invalid API key", "invalid API key"],
    ["service unreachable", "service unreachable"],
    [undefined, null],
  ])("a failed look-up shows SCAN ERROR and why (%s), not a scan under way", (vtError, shown) => {
    show(connection({ vtStatus: "error", vtDetections: 0, vtTotal: 0, vtError }));
    expect(chip()!.textContent).toBe("SCAN ERROR");
    expect(screen.queryByTestId("reputation-error")?.textContent ?? null).toBe(shown);
  });

  it("a later success shows the result and no reason", () => {
    const view = show(connection({ vtStatus: "error", vtError: "invalid API key" }));
    view.rerender(connection({ vtStatus: "clean", vtDetections: 0, vtTotal: 70 }));
    expect(chip()!.textContent).toBe("✔ CLEAN");
    expect(screen.queryByTestId("reputation-error")).toBeNull();
  });

  it.each([["—"], [""]])("shows no box for the status %j before a scan", (vtStatus) => {
    show(connection({ vtStatus }));
    expect(screen.queryByTestId("details-reputation")).toBeNull();
  });
});

// Every status gives the box and its chip a valid border and tint in every
// theme, dim roles (rgba() values) included, and they follow a change of status.
describe("ConnectionDetails reputation box colours", () => {
  const ROLES = [
    ["clean", "success"],
    ["malicious", "danger"],
    ["suspicious", "warning"],
    ["pending", "info"],
    ["not-found", "textDim"],
    ["error", "textDim"],
    ["Failed to read binary file for hashing", "textDim"],
  ] as const;

  // [r, g, b, alpha] of a colour as the page's style engine reads it.
  function channels(colour: string): number[] {
    const parts = colour.match(/[\d.]+/g);
    expect(parts, `a colour, not ${JSON.stringify(colour)}`).not.toBeNull();
    const [r, g, b, a] = parts!.map(Number);
    return [r, g, b, a ?? 1];
  }

  function expectTint(actual: string, role: string, alphaHex: string) {
    const [r, g, b, a] = channels(css(role));
    const got = channels(actual);
    expect(got.slice(0, 3)).toEqual([r, g, b]);
    expect(got[3]).toBeCloseTo((a * parseInt(alphaHex, 16)) / 255, 2);
  }

  function expectColours(colour: string) {
    const box = getComputedStyle(screen.getByTestId("details-reputation"));
    const badge = getComputedStyle(chip()!);
    expectTint(box.borderTopColor, colour, "30");
    expectTint(box.backgroundColor, colour, "06");
    expectTint(badge.borderTopColor, colour, "25");
    expectTint(badge.backgroundColor, colour, "12");
  }

  const cases = Object.entries(THEMES).flatMap(([name, t]) =>
    ROLES.map(([status, role]) => [name, status, t[role]] as const),
  );
  it.each(cases)("%s: %s", (name, vtStatus, colour) => {
    const conn = connection({ vtStatus, vtDetections: 1, vtTotal: 70 });
    render(
      <ConnectionDetails
        connection={conn}
        theme={THEMES[name as keyof typeof THEMES]}
        isTrusted={false}
        onClose={vi.fn()}
        onTrustProcess={vi.fn()}
      />,
    );
    expectColours(colour);
  });

  it("follows a change of status inside the open overlay", async () => {
    installFakeShell({ scan_vt: { cached: false, detections: 0, total: 0, hash: "ab", status: "not-found" } });
    show(connection({ vtStatus: "pending" }));
    expectColours(theme.info);
    fireEvent.click(scanButton());
    await act(settle);
    expect(chip()!.textContent).toBe("NOT IN DATABASE");
    expectColours(theme.textDim);
  });
});

describe("ConnectionDetails scan", () => {
  it("sends the record's pid, shows the scanning state and then the answer in place of the record's status", async () => {
    const answer = deferred<unknown>();
    const shell = installFakeShell({ scan_vt: () => answer.promise });
    show(connection({ pid: 77, vtStatus: "—" }));
    expect(scanButton().textContent).toBe("🛡 SCAN VT");

    fireEvent.click(scanButton());
    expect(shell.sent).toEqual([{ cmd: "scan_vt", args: { pid: 77 } }]);
    expect(scanButton().textContent).toBe("⏳ SCANNING");
    expect((scanButton() as HTMLButtonElement).disabled).toBe(true);

    await act(async () => answer.resolve({ cached: false, detections: 3, total: 70, hash: "ab", status: "malicious" }));
    expect(scanButton().textContent).toBe("🛡 SCAN VT");
    expect(chip()!.textContent).toBe("⚠ 3/70 DETECTED");
  });

  it.each([
    ["clean", 0, 72, "✔ CLEAN"],
    ["malicious", 9, 72, "⚠ 9/72 DETECTED"],
    ["suspicious", 1, 72, "⚠ 1/72 SUSPICIOUS"],
    ["not-found", 0, 0, "NOT IN DATABASE"],
    ["pending", 0, 0, "⏳ SCANNING..."],
    ["error", 0, 0, "SCAN ERROR"],
  ])("shows a scan answered %s over the record's own status", async (status, detections, total, shown) => {
    installFakeShell({ scan_vt: { cached: true, detections, total, hash: "ab", status } });
    show(connection({ vtStatus: "clean", vtDetections: 0, vtTotal: 70 }));
    fireEvent.click(scanButton());
    await act(settle);
    expect(chip()!.textContent).toBe(shown);
  });

  it("shows why a scan answered error", async () => {
    installFakeShell({
      scan_vt: { cached: false, detections: 0, total: 0, hash: "ab", status: "error", error: "invalid API key" },
    });
    show(connection({ vtStatus: "clean", vtDetections: 0, vtTotal: 70 }));
    fireEvent.click(scanButton());
    await act(settle);
    expect(chip()!.textContent).toBe("SCAN ERROR");
    expect(screen.getByTestId("reputation-error").textContent).toBe("invalid API key");
  });

  it.each([
    ["No VirusTotal API key set. Add one in Settings.", "NO VIRUSTOTAL API KEY SET. ADD ONE IN SETTINGS."],
    ["Process not found in cache", "PROCESS NOT FOUND IN CACHE"],
  ])("shows the failure %j in capitals in the dim box, without an engines line", async (sentence, shown) => {
    installFakeShell({ scan_vt: () => Promise.reject(sentence) });
    show(connection({ vtStatus: "clean", vtDetections: 0, vtTotal: 70 }));
    fireEvent.click(scanButton());
    await act(settle);
    expect(chip()!.textContent).toBe(shown);
    expect(chip()!.style.color).toBe(css(theme.textDim));
    expect(screen.getByTestId("details-reputation").textContent).not.toMatch(/engines/);
  });

  it("drops an answer that arrives after the overlay moved to another record, which starts afresh", async () => {
    const answer = deferred<unknown>();
    installFakeShell({ scan_vt: () => answer.promise });
    const view = show(connection({ id: "a", process: "a.exe", vtStatus: "—" }));
    fireEvent.click(scanButton());
    view.rerender(connection({ id: "b", process: "b.exe", vtStatus: "—" }));
    expect(scanButton().textContent).toBe("🛡 SCAN VT");

    await act(async () => answer.resolve({ cached: true, detections: 5, total: 70, hash: "ab", status: "malicious" }));
    expect(chip()).toBeNull();
    expect(scanButton().textContent).toBe("🛡 SCAN VT");
  });

  it("keeps a finished result to its own record only", async () => {
    installFakeShell({ scan_vt: { cached: false, detections: 0, total: 70, hash: "ab", status: "clean" } });
    const view = show(connection({ id: "a", vtStatus: "—" }));
    fireEvent.click(scanButton());
    await act(settle);
    expect(chip()!.textContent).toBe("✔ CLEAN");
    view.rerender(connection({ id: "b", vtStatus: "pending" }));
    expect(chip()!.textContent).toBe("⏳ SCANNING...");
  });

  it("drops an answer that arrives after the overlay closed", async () => {
    const answer = deferred<unknown>();
    installFakeShell({ scan_vt: () => answer.promise });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const view = show(connection());
    fireEvent.click(scanButton());
    view.unmount();
    await act(async () => answer.resolve({ cached: false, detections: 0, total: 70, hash: "ab", status: "clean" }));
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});

describe("ConnectionDetails destination intel", () => {
  const cell = (label: string) => screen.getByTestId(`intel-${label}`);

  it.each([
    ["RU", "🇷🇺 Russia", "alert"],
    ["CN", "🇨🇳 China", "alert"],
    ["US", "🇺🇸 United States", "none"],
    ["RO", "🇷🇴 Romania", "none"],
    ["—", "—", "none"],
    ["XX", "XX", "none"],
  ])("country %s reads %s, marking %s", (country, text, marking) => {
    show(connection({ country }));
    expect(cell("COUNTRY").lastElementChild!.textContent).toBe(text);
    expect(cell("COUNTRY").dataset.marking).toBe(marking);
  });

  it.each([
    ["Microsoft Windows", "verified", "✓ SIGNED BY"],
    ["—", "none", "SIGNED BY"],
    ["", "none", "SIGNED BY"],
  ])("signer %j is marked %s", (signer, marking, label) => {
    show(connection({ signer }));
    expect(cell("SIGNED BY").dataset.marking).toBe(marking);
    expect(cell("SIGNED BY").firstElementChild!.textContent).toBe(label);
  });

  it("marks a VPS host and writes the detector in capitals, a captured flow's as this build's capture library", () => {
    show(connection({ infra: "VPS", source: "npcap", ip: "203.0.113.9", port: 8443 }));
    expect(cell("INFRASTRUCTURE").dataset.marking).toBe("alert");
    expect(cell("DETECTED BY").lastElementChild!.textContent).toBe("LIBPCAP");
    expect(cell("IP ADDRESS").lastElementChild!.textContent).toBe("203.0.113.9:8443");
  });
});

describe("ConnectionDetails reasons", () => {
  const reasons = () => screen.queryByTestId("details-reasons");
  const lines = () => [...within(reasons()!).getByText(/WHY THIS IS FLAGGED/).nextElementSibling!.children];

  it.each([
    [29, false],
    [30, true],
  ])("score %i shows the reasons box: %s", (threatScore, shown) => {
    show(connection({ threatScore, flags: [] }));
    expect(reasons() !== null).toBe(shown);
    if (shown) expect(lines()).toHaveLength(0);
  });

  it("writes one line per condition in order, the named part bold in danger", () => {
    show(
      connection({
        threatScore: 95,
        country: "KP",
        process: "evil.exe",
        org: "Cheap Hosting",
        port: 4444,
        bytesOut: 3 * 1048576,
        domainAge: "3 days",
        vtDetections: 12,
        vtTotal: 70,
        flags: [
          "data-exfil-pattern",
          "non-standard-port",
          "vps-host",
          "high-outbound",
          "unknown-process",
          "young-domain",
          "vt-malicious",
          "suspicious-ratio",
          "new-cert",
          "telemetry",
        ],
      }),
    );
    expect(lines().map((line) => line.textContent)).toEqual([
      "• VirusTotal flagged this binary as malicious (12/70 engines)",
      "• Destination in North Korea — high-risk jurisdiction",
      "• Domain only 3 days old — throwaway infrastructure",
      "• evil.exe not recognized and unsigned/unverified",
      "• Sending 3.00 MB — potential exfiltration",
      "• Hosted on Cheap Hosting — cheap VPS",
      "• Port 4444 — non-standard",
      "• Matches data exfiltration traffic pattern",
    ]);
    const marked = lines().map((line) => line.querySelector("b")!);
    expect(marked.map((b) => b.textContent)).toEqual([
      "VirusTotal",
      "North Korea",
      "3 days",
      "evil.exe",
      "3.00 MB",
      "Cheap Hosting",
      "4444",
      "data exfiltration",
    ]);
    expect(marked.every((b) => b.style.color === css(theme.danger))).toBe(true);
  });

  it("gives a high-risk country its line without any flag", () => {
    show(connection({ threatScore: 40, country: "RU", flags: [] }));
    expect(lines().map((line) => line.textContent)).toEqual(["• Destination in Russia — high-risk jurisdiction"]);
  });
});

describe("ConnectionDetails head", () => {
  it("keeps score, badges and reasons for a trusted process and toggles its trust", () => {
    const view = show(connection({ process: "Tool.exe", threatScore: 75, flags: ["vps-host"], org: "VPS Co" }), true);
    expect(screen.getByTestId("details-score").textContent).toBe("75");
    expect(screen.getByTestId("details-score").style.color).toBe(css(theme.danger));
    expect(screen.getByText(/VPS HOST/)).toBeTruthy();
    expect(screen.getByTestId("details-reasons").textContent).toContain("Hosted on VPS Co");
    fireEvent.click(screen.getByText("✔ TRUSTED", { selector: "button" }));
    expect(view.onTrustProcess).toHaveBeenCalledWith("Tool.exe");
  });

  it("offers TRUST to an untrusted process and closes with ✕", () => {
    const view = show(connection());
    expect(screen.getByText("✔ TRUST", { selector: "button" })).toBeTruthy();
    fireEvent.click(screen.getByText("✕", { selector: "button" }));
    expect(view.onClose).toHaveBeenCalledOnce();
  });

  it("opens with the overlay's fade", () => {
    show(connection());
    expect(screen.getByTestId("connection-details").style.animation).toBe("fadeIn 0.2s ease");
  });
});
