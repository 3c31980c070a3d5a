import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Message = { cmd: string; args: Record<string, unknown> };

// A stand-in for WebKit's message handler: the real one lives in the native shell.
function fakeChannel(answer: (message: Message) => Promise<unknown>) {
  const sent: Message[] = [];
  const win = {
    webkit: { messageHandlers: { ipc: { postMessage: (m: Message) => (sent.push(m), answer(m)) } } },
  } as unknown as Window;
  vi.stubGlobal("window", win);
  return { sent, win };
}

async function freshBridge() {
  vi.resetModules();
  return import("./bridge");
}

describe("bridge", () => {
  beforeEach(() => vi.unstubAllGlobals());
  afterEach(() => vi.unstubAllGlobals());

  it("sends the command name and its arguments and resolves with the value", async () => {
    const { sent } = fakeChannel(async () => [{ name: "eth0", description: "Ethernet" }]);
    const { invoke } = await freshBridge();
    await expect(invoke("get_adapters")).resolves.toEqual([{ name: "eth0", description: "Ethernet" }]);
    await invoke("start_capture", { adapter: "eth0", promisc: false });
    expect(sent).toEqual([
      { cmd: "get_adapters", args: {} },
      { cmd: "start_capture", args: { adapter: "eth0", promisc: false } },
    ]);
  });

  it.each([
    ["a text", "Capture already running"],
    ["an Error", new Error("Capture already running")],
  ])("rejects with the native sentence when the shell rejects with %s", async (_, reason) => {
    fakeChannel(() => Promise.reject(reason));
    const { invoke } = await freshBridge();
    await expect(invoke("start_capture", { adapter: "x" })).rejects.toBe("Capture already running");
  });

  it("rejects with a text when there is no native side", async () => {
    vi.stubGlobal("window", {});
    const { invoke } = await freshBridge();
    await expect(invoke("get_connections")).rejects.toBe("The native bridge is not available");
  });

  it("names window operations and links by their plugin keys", async () => {
    const { sent } = fakeChannel(async () => null);
    const { currentWindow, open } = await freshBridge();
    await currentWindow.startDragging();
    await currentWindow.setSize(580, 700);
    await currentWindow.setPosition(10, 20);
    await currentWindow.setAlwaysOnTop(true);
    await open("https://example.org");
    expect(sent).toEqual([
      { cmd: "plugin:window|start_dragging", args: {} },
      { cmd: "plugin:window|set_size", args: { width: 580, height: 700 } },
      { cmd: "plugin:window|set_position", args: { x: 10, y: 20 } },
      { cmd: "plugin:window|set_always_on_top", args: { value: true } },
      { cmd: "plugin:shell|open", args: { path: "https://example.org" } },
    ]);
  });

  it("hands each event's parsed payload to its listeners until they stop", async () => {
    const { sent, win } = fakeChannel(async () => null);
    const { listen } = await freshBridge();
    const seen: unknown[] = [];
    const other: unknown[] = [];
    const stop = await listen("connections-updated", (p) => seen.push(p));
    await listen("dns-updated", (p) => other.push(p));

    win.__skd_dispatch!("connections-updated", '[{"id":"a"}]');
    stop();
    win.__skd_dispatch!("connections-updated", "[]");
    win.__skd_dispatch!("bandwidth-updated", "{}");

    expect(seen).toEqual([[{ id: "a" }]]);
    expect(other).toEqual([]);
    expect(sent.map((m) => m.cmd)).toEqual(["plugin:event|listen", "plugin:event|listen", "plugin:event|unlisten"]);
    expect(sent[2].args).toEqual({ event: "connections-updated", eventId: sent[0].args.handler });
  });

  it("keeps no listener when the shell refuses to listen", async () => {
    const { win } = fakeChannel(() => Promise.reject("Command plugin:event|listen not allowed by ACL"));
    const { listen } = await freshBridge();
    const seen: unknown[] = [];
    await expect(listen("dns-updated", (p) => seen.push(p))).rejects.toBe(
      "Command plugin:event|listen not allowed by ACL",
    );
    win.__skd_dispatch!("dns-updated", "[]");
    expect(seen).toEqual([]);
  });

  it("never runs a payload as script", async () => {
    const { win } = fakeChannel(async () => null);
    const { listen } = await freshBridge();
    const seen: unknown[] = [];
    await listen("dns-updated", (p) => seen.push(p));
    const text = '"</script><script>globalThis.pwned = 1</script>"';
    win.__skd_dispatch!("dns-updated", text);
    expect(seen).toEqual(["</script><script>globalThis.pwned = 1</script>"]);
    expect((globalThis as Record<string, unknown>).pwned).toBeUndefined();
  });
});
