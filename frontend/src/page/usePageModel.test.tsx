import { act, render, renderHook } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, setPageHidden, settle, type FakeShell } from "../testing/fakeShell";
import type { WindowMode } from "../window/sizing";
import { usePageModel, type PageModel } from "./usePageModel";

const ethernet = { name: "eth", description: "Realtek PCIe GbE Family Controller" };

function nativeSide(): FakeShell {
  return installFakeShell({
    get_connections: [],
    get_dns_log: [],
    get_app_status: { capturing: false, connectionCount: 0, dnsLogCount: 0 },
    get_adapters: [ethernet],
    start_capture: "Capture started on eth",
    "plugin:window|scale_factor": 1,
    "plugin:window|outer_position": { x: 10, y: 10 },
    "plugin:window|available_monitors": [
      { name: "HDMI-1", scaleFactor: 1, position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } },
    ],
  });
}

// Storage reads and writes and the messages to the shell, in the order they happen.
function recordTimeline(): string[] {
  const timeline: string[] = [];
  const ipc = window.webkit!.messageHandlers!.ipc!;
  const post = ipc.postMessage.bind(ipc);
  ipc.postMessage = (message) => {
    const event = message.args.event;
    timeline.push(typeof event === "string" ? `${message.cmd} ${event}` : message.cmd);
    return post(message);
  };
  vi.spyOn(Storage.prototype, "getItem").mockImplementation(function (this: Storage, key: string) {
    timeline.push(`read ${key}`);
    return Object.prototype.hasOwnProperty.call(this, key) ? (this as unknown as Record<string, string>)[key] : null;
  });
  const setItem = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, text: string) {
    timeline.push(`write ${key}=${text}`);
    setItem.call(this, key, text);
  });
  return timeline;
}

describe("page start", () => {
  beforeEach(() => {
    localStorage.clear();
    setPageHidden(false);
  });
  afterEach(() => vi.restoreAllMocks());

  it("reads, draws, writes back, then fetches, follows, starts capture, sizes and pushes in order", async () => {
    localStorage.setItem("skd-display", "expanded");
    localStorage.setItem("skd-ontop", "true");
    localStorage.setItem("skd-trusted", '["Chrome.exe"]');
    const shell = nativeSide();
    const timeline = recordTimeline();
    // A fresh page load: the capture auto-start runs once per load.
    vi.resetModules();
    const { usePageModel } = await import("./usePageModel");
    function Page() {
      usePageModel("main", false);
      useLayoutEffect(() => void timeline.push("drawn"), []);
      return null;
    }
    render(<Page />);
    await act(settle);

    expect(timeline.slice(0, timeline.indexOf("plugin:window|set_size") + 5)).toEqual([
      "read skd-theme",
      "read skd-display",
      "read skd-opacity",
      "read skd-ontop",
      "read skd-notify",
      "read skd-geo-enabled",
      "read skd-promisc",
      "read skd-trusted",
      "drawn",
      "write skd-theme=ironman",
      "write skd-display=expanded",
      "write skd-opacity=1",
      "write skd-ontop=true",
      "write skd-notify=true",
      "write skd-geo-enabled=false",
      "write skd-promisc=false",
      "get_connections",
      "plugin:event|listen connections-updated",
      "get_dns_log",
      "plugin:event|listen dns-updated",
      "plugin:event|listen bandwidth-updated",
      "get_app_status",
      "plugin:window|set_size",
      "plugin:window|set_always_on_top",
      "set_geo_enabled",
      "set_notifications_enabled",
      "set_trusted_processes",
    ]);
    const args = (cmd: string) => shell.sent.filter((m) => m.cmd === cmd).map((m) => m.args);
    expect(args("plugin:window|set_size")).toEqual([{ width: 720, height: 800 }]);
    expect(args("plugin:window|set_always_on_top")).toEqual([{ value: true }]);
    expect(args("set_geo_enabled")).toEqual([{ enabled: false }]);
    expect(args("set_notifications_enabled")).toEqual([{ enabled: true }]);
    expect(args("set_trusted_processes")).toEqual([{ processes: ["chrome.exe"] }]);
    // The later steps of the auto-start and of the size check follow their answers.
    expect(args("start_capture")).toEqual([{ adapter: "eth", promisc: false }]);
    expect(shell.commands()).toContain("plugin:window|available_monitors");
    expect(localStorage.getItem("skd-adapter")).toBe("eth");
  });
});

describe("page model", () => {
  let shell: FakeShell;
  beforeEach(() => {
    localStorage.clear();
    setPageHidden(false);
    shell = nativeSide();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function started(windowMode: WindowMode = "main", settingsOpen = false) {
    const view = renderHook(
      (props: { windowMode: WindowMode; settingsOpen: boolean }) => usePageModel(props.windowMode, props.settingsOpen),
      { initialProps: { windowMode, settingsOpen } },
    );
    await act(settle);
    shell.sent.length = 0;
    return view;
  }
  const sizes = () => shell.sent.filter((m) => m.cmd === "plugin:window|set_size").map((m) => m.args);

  it("sizes the window again when a mode or Settings-open changes", async () => {
    const { result, rerender } = await started();
    const change = async (step: () => void) => {
      await act(async () => {
        step();
        await settle();
      });
    };
    await change(() => rerender({ windowMode: "main", settingsOpen: true }));
    await change(() => rerender({ windowMode: "widget", settingsOpen: true }));
    await change(() => result.current.settings.setDisplayMode("compact"));
    await change(() => rerender({ windowMode: "widget", settingsOpen: false }));
    await change(() => rerender({ windowMode: "main", settingsOpen: false }));
    expect(sizes()).toEqual([
      { width: 580, height: 700 },
      { width: 460, height: 550 },
      { width: 460, height: 550 },
      { width: 200, height: 290 },
      { width: 460, height: 550 },
    ]);
  });

  it("sends each native setting and always-on-top again when it changes", async () => {
    const { result } = await started();
    const model = (): PageModel => result.current;
    await act(async () => {
      model().settings.setGeoEnabled(true);
      model().settings.setNotifications(false);
      model().settings.setAlwaysOnTop(true);
      model().settings.setOpacity(0.6);
      await settle();
    });
    await act(async () => {
      model().onTrustProcess("Chrome.exe");
      await settle();
    });
    await act(async () => {
      model().onTrustProcess("Svchost.exe");
      await settle();
    });
    expect(shell.sent).toEqual([
      { cmd: "plugin:window|set_always_on_top", args: { value: true } },
      { cmd: "set_geo_enabled", args: { enabled: true } },
      { cmd: "set_notifications_enabled", args: { enabled: false } },
      { cmd: "set_trusted_processes", args: { processes: ["chrome.exe"] } },
      { cmd: "set_trusted_processes", args: { processes: ["chrome.exe", "svchost.exe"] } },
    ]);
  });

  it("only warns when the native side refuses a setting, and keeps the choice", async () => {
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { result } = await started();
    for (const cmd of ["set_geo_enabled", "set_notifications_enabled", "set_trusted_processes"]) {
      shell.answers[cmd] = () => {
        throw "Lock poisoned";
      };
    }
    await act(async () => {
      result.current.settings.setGeoEnabled(true);
      result.current.settings.setNotifications(false);
      result.current.onTrustProcess("x.exe");
      await settle();
    });
    expect(warnings.mock.calls).toEqual([
      ["set_geo_enabled failed:", "Lock poisoned"],
      ["set_notifications_enabled failed:", "Lock poisoned"],
      ["set_trusted_processes failed:", "Lock poisoned"],
    ]);
    expect(result.current.settings.geoEnabled).toBe(true);
    expect(localStorage.getItem("skd-geo-enabled")).toBe("true");
  });
});
