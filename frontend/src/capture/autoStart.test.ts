import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, settle } from "../testing/fakeShell";

const wan = { name: "wan", description: "WAN Miniport (IP)" };
const ethernet = { name: "eth", description: "Realtek PCIe GbE Family Controller" };
const loopback = { name: "lo", description: "Adapter for loopback traffic capture" };
const wifi = { name: "wifi", description: "Intel(R) Wi-Fi 6 AX201" };

// Each test is a fresh page load: the once-per-load guard starts unset.
async function freshAutoStart() {
  vi.resetModules();
  return (await import("./autoStart")).autoStartCapture;
}

describe("capture auto-start", () => {
  beforeEach(() => localStorage.clear());

  it("starts on the first real adapter and stores it, once per page load", async () => {
    localStorage.setItem("skd-promisc", "true");
    const shell = installFakeShell({
      get_app_status: { capturing: false, connectionCount: 0, dnsLogCount: 0 },
      get_adapters: [wan, ethernet, loopback, wifi],
      start_capture: "Capture started on eth",
    });
    const autoStartCapture = await freshAutoStart();
    await autoStartCapture();
    await autoStartCapture();
    expect(shell.sent).toEqual([
      { cmd: "get_app_status", args: {} },
      { cmd: "get_adapters", args: {} },
      { cmd: "start_capture", args: { adapter: "eth", promisc: true } },
    ]);
    expect(localStorage.getItem("skd-adapter")).toBe("eth");
  });

  it.each([
    ["the stored adapter, even a virtual one", "lo", [wan, ethernet, loopback], "lo"],
    ["the first adapter when all are virtual", null, [loopback, wan], "lo"],
  ])("starts on %s", async (_, stored, adapters, started) => {
    if (stored) localStorage.setItem("skd-adapter", stored);
    const shell = installFakeShell({ get_app_status: { capturing: false }, get_adapters: adapters });
    await (
      await freshAutoStart()
    )();
    expect(shell.sent.at(-1)).toEqual({ cmd: "start_capture", args: { adapter: started, promisc: false } });
  });

  it.each([
    ["a capture already runs", { capturing: true }, [ethernet], ["get_app_status"]],
    ["no adapter is listed", { capturing: false }, [], ["get_app_status", "get_adapters"]],
  ])("does nothing more when %s", async (_, status, adapters, commands) => {
    const shell = installFakeShell({ get_app_status: status, get_adapters: adapters });
    await (
      await freshAutoStart()
    )();
    expect(shell.commands()).toEqual(commands);
    expect(localStorage.getItem("skd-adapter")).toBeNull();
  });

  it("only warns on the console when the start is refused, and stores nothing", async () => {
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
    installFakeShell({
      get_app_status: { capturing: false },
      get_adapters: [ethernet],
      start_capture: () => {
        throw "Failed to open adapter eth: permission denied";
      },
    });
    await (
      await freshAutoStart()
    )();
    await settle();
    expect(warnings.mock.calls).toEqual([
      ["Auto-start capture failed:", "Failed to open adapter eth: permission denied"],
    ]);
    expect(localStorage.getItem("skd-adapter")).toBeNull();
    warnings.mockRestore();
  });
});
