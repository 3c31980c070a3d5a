import { act, renderHook } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, setPageHidden, settle, type FakeShell } from "../testing/fakeShell";
import type { DnsEntry } from "../contract";
import { ConnectionsFeed, DnsLogFeed, useList, useListFeed, useListSource } from "./listFeed";
import { SLICE_RECORDS } from "./recordScan";
import type { ConnectionsSnapshot, Rows } from "./rows";
import { SLICE_MS } from "./slices";
import { useBandwidthFeed } from "./useBandwidthFeed";

const a = [{ id: "a" }];
const b = [{ id: "b" }];
const c = [{ id: "c" }];

// The keys of what a feed shows, in its order.
const keysOf = (shown: ConnectionsSnapshot | Rows<DnsEntry>) => ("sorted" in shown ? shown.sorted : shown).keys;

describe("a list that no view reads", () => {
  it("is read once as it arrives, so a view that then asks gets the newest list without reading it again", async () => {
    const shell = installFakeShell({ get_dns_log: a });
    const source = renderHook(() => useListSource(DnsLogFeed));
    await act(settle);
    const parse = vi.spyOn(JSON, "parse");
    // The walk hands each id it keeps to the parser.
    const idsRead = () => parse.mock.calls.map(([text]) => text).filter((text) => text === '"b"' || text === '"c"');
    act(() => shell.emit("dns-updated", b));
    act(() => shell.emit("dns-updated", c));
    expect(idsRead()).toEqual(['"b"', '"c"']);

    const first = renderHook(() => useList(source.result.current));
    const second = renderHook(() => useList(source.result.current));
    expect(first.result.current.keys).toEqual(["c"]);
    expect(second.result.current).toBe(first.result.current);
    expect(idsRead()).toEqual(['"b"', '"c"']);
    parse.mockRestore();
  });
});

// A list long enough to be read in several slices; every clock reading is a
// slice's time later, so each slice ends at its first chance to yield.
describe("a long list", () => {
  const long = (prefix: string) => Array.from({ length: 3 * SLICE_RECORDS }, (_, i) => ({ id: `${prefix}${i}` }));
  let clock: ReturnType<typeof vi.spyOn>;
  let shell: FakeShell;
  beforeEach(() => {
    setPageHidden(false);
    shell = installFakeShell({ get_connections: a });
    let now = 0;
    clock = vi.spyOn(performance, "now").mockImplementation(() => (now += SLICE_MS));
  });
  afterEach(() => clock.mockRestore());

  // What the view shows: the keys in order and the count it derives them with.
  async function started() {
    const view = renderHook(() => {
      const { sorted, index } = useListFeed(ConnectionsFeed);
      return { first: sorted.keys[0], count: sorted.keys.length, counted: index.keys.length };
    });
    await act(settle);
    return view;
  }
  const tasks = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

  it("is shown once read whole, with its count, never part of it", async () => {
    const { result } = await started();
    act(() => shell.emit("connections-updated", long("x")));
    expect(result.current).toEqual({ first: "a", count: 1, counted: 1 });
    await vi.waitFor(async () => {
      await tasks();
      expect(result.current).toEqual({ first: "x0", count: 600, counted: 600 });
    });
  });

  it("that a newer list overtakes while it is read is never shown", async () => {
    const shown: string[] = [];
    const { result } = await started();
    const seen = () => shown.at(-1) !== result.current.first && shown.push(result.current.first);
    act(() => shell.emit("connections-updated", long("x")));
    seen();
    act(() => shell.emit("connections-updated", long("y")));
    seen();
    await vi.waitFor(async () => {
      await tasks();
      seen();
      expect(result.current.first).toBe("y0");
    });
    expect(shown).toEqual(["a", "y0"]);
  });

  it("is read at once to the end for a view that asks while it is read; the other views follow", async () => {
    const source = renderHook(() => useListSource(ConnectionsFeed));
    await act(settle);
    const first = renderHook(() => useList(source.result.current).sorted.keys.length);
    act(() => shell.emit("connections-updated", long("x")));
    expect(first.result.current).toBe(1);
    const second = renderHook(() => useList(source.result.current).sorted.keys.length);
    expect(second.result.current).toBe(600);
    await act(settle);
    expect(first.result.current).toBe(600);
  });
});

describe.each([
  ["connections", ConnectionsFeed, "get_connections", "connections-updated", "Failed to get connections:"],
  ["DNS log", DnsLogFeed, "get_dns_log", "dns-updated", "Failed to get DNS log:"],
] as const)("the %s feed", (_, feed, command, event, failure) => {
  let shell: FakeShell;
  beforeEach(() => {
    setPageHidden(false);
    shell = installFakeShell({ [command]: a });
  });
  afterEach(() => setPageHidden(false));

  async function started() {
    const view = renderHook(() => keysOf(useListFeed<ConnectionsSnapshot | Rows<DnsEntry>>(feed)));
    await act(settle);
    return view;
  }
  const emit = (list: unknown) => act(() => shell.emit(event, list));

  it("fetches at start and takes each event's list whole while the page shows", async () => {
    const { result } = await started();
    expect(result.current).toEqual(["a"]);
    emit(b);
    expect(result.current).toEqual(["b"]);
  });

  it("draws nothing for an event whose list is the one shown", async () => {
    let renders = 0;
    const view = renderHook(() => {
      renders++;
      return keysOf(useListFeed<ConnectionsSnapshot | Rows<DnsEntry>>(feed));
    });
    await act(settle);
    emit(b);
    const drawn = renders;
    emit(b);
    expect(renders).toBe(drawn);
    emit(c);
    expect([renders, view.result.current]).toEqual([drawn + 1, ["c"]]);
  });

  it("drops events while hidden and fetches again as soon as the page shows", async () => {
    const { result } = await started();
    act(() => setPageHidden(true));
    emit(b);
    expect(result.current).toEqual(["a"]);
    expect(shell.commands().filter((cmd) => cmd === command)).toHaveLength(1);

    shell.answers[command] = c;
    await act(async () => {
      setPageHidden(false);
      await settle();
    });
    expect(shell.commands().filter((cmd) => cmd === command)).toHaveLength(2);
    expect(result.current).toEqual(["c"]);
  });

  it("fetches at start even while hidden, and keeps the list when a request fails or a text is no list", async () => {
    setPageHidden(true);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = await started();
    expect(result.current).toEqual(["a"]);

    shell.answers[command] = () => {
      throw "Lock poisoned";
    };
    await act(async () => {
      setPageHidden(false);
      await settle();
    });
    expect(result.current).toEqual(["a"]);
    expect(errors.mock.calls[0]).toEqual([failure, "Lock poisoned"]);
    emit({ id: "not a list" });
    expect(result.current).toEqual(["a"]);
    expect(errors).toHaveBeenCalledTimes(2);
    errors.mockRestore();
  });

  it("stops following the event when unmounted, also after a double mount", async () => {
    const view = renderHook(() => useListFeed<unknown>(feed), { wrapper: StrictMode });
    await act(settle);
    const listens = shell.sent.filter((m) => m.cmd === "plugin:event|listen");
    const unlistens = () => shell.sent.filter((m) => m.cmd === "plugin:event|unlisten");
    expect(listens).toHaveLength(2);
    expect(unlistens()).toHaveLength(1);

    view.unmount();
    await settle();
    expect(
      unlistens()
        .map((m) => m.args.eventId)
        .sort(),
    ).toEqual(listens.map((m) => m.args.handler).sort());
  });
});

describe("the bandwidth feed", () => {
  let shell: FakeShell;
  beforeEach(() => {
    setPageHidden(false);
    shell = installFakeShell();
  });
  afterEach(() => setPageHidden(false));

  it("adds a sample a second from the totals, and none while the page is hidden", async () => {
    const { result } = renderHook(() => useBandwidthFeed());
    await act(settle);
    const emit = (bytesIn: number, bytesOut: number) =>
      act(() => shell.emit("bandwidth-updated", { bytesIn, bytesOut }));

    emit(1000, 200);
    expect(result.current.bandwidthHistory.every((s) => s.in === 0 && s.out === 0)).toBe(true);
    expect(result.current.totals).toEqual({ in: 0, out: 0 });

    emit(1500, 260);
    expect(result.current.bandwidthHistory.at(-1)).toEqual({ in: 500, out: 60 });
    expect(result.current.totals).toEqual({ in: 1500, out: 260 });

    setPageHidden(true);
    const before = result.current;
    emit(90_000, 9000);
    expect(result.current).toBe(before);

    setPageHidden(false);
    emit(90_100, 9001);
    expect(result.current.bandwidthHistory.slice(-2)).toEqual([
      { in: 500, out: 60 },
      { in: 100, out: 1 },
    ]);
    expect(result.current.bandwidthHistory).toHaveLength(60);
    expect(result.current.totals).toEqual({ in: 90_100, out: 9001 });
  });
});
