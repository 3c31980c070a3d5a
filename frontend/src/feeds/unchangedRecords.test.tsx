// A list update costs what changed in it: a record whose text is the same as in
// the list before, under the same id, is neither read nor drawn again.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConnectionList } from "../connections/ConnectionList";
import type { Connection } from "../contract";
import { isAlert } from "../lists/rowValues";
import { installFakeShell, settle, type FakeShell } from "../testing/fakeShell";
import { connection, stubListLayout } from "../testing/lists";
import { THEMES } from "../theme/themes";
import { ConnectionsFeed, useListFeed } from "./listFeed";
import { scanRecords } from "./recordScan";

// Row draws are counted by the one call every connection row makes when drawn.
vi.mock("../lists/rowValues", async (original) => {
  const real = await original<typeof import("../lists/rowValues")>();
  return { ...real, isAlert: vi.fn(real.isAlert) };
});

const noop = () => {};

function Connections() {
  const { sorted } = useListFeed(ConnectionsFeed);
  return (
    <ConnectionList
      connections={sorted}
      theme={THEMES.ironman}
      displayMode="normal"
      onSelectConn={noop}
      trustedProcesses={new Set()}
      onTrustProcess={noop}
    />
  );
}

const conn = (id: string, fields: Partial<Connection> = {}) => connection({ id, process: `p-${id}`, ...fields });
const FIRST = ["a", "b", "c", "d"].map((id) => conn(id));

let shell: FakeShell;
let restoreLayout: () => void;
beforeEach(() => {
  restoreLayout = stubListLayout(600, 30);
  shell = installFakeShell({ get_connections: [] });
});
afterEach(() => {
  cleanup();
  restoreLayout();
  vi.restoreAllMocks();
  vi.mocked(isAlert).mockClear();
});

// The ids of the records parsed whole, and of the rows drawn, while `act` runs.
function watch(act: () => void): { read: string[]; drawn: string[] } {
  const parse = vi.spyOn(JSON, "parse");
  vi.mocked(isAlert).mockClear();
  act();
  const read = parse.mock.calls
    .map(([text]) => text as string)
    .filter((text) => text.startsWith("{"))
    .map((text) => /"id":"([^"]*)"/.exec(text)![1]);
  parse.mockRestore();
  const drawn = vi.mocked(isAlert).mock.calls.map(([drawnConn]) => drawnConn.id);
  return { read: read.sort(), drawn: drawn.sort() };
}

describe("a connection list update", () => {
  it.each<[string, string[], Connection[]]>([
    ["the same list again", [], FIRST],
    ["one record's traffic changed", ["b"], [FIRST[0], conn("b", { bytesIn: 9999 }), FIRST[2], FIRST[3]]],
    ["records sent in another order", [], [FIRST[3], FIRST[1], FIRST[0], FIRST[2]]],
    ["a record added", ["e"], [...FIRST, conn("e")]],
    ["a record gone", [], FIRST.slice(1)],
    ["a record's text under another id", ["x"], [conn("x", { process: "p-a" }), ...FIRST.slice(1)]],
    ["every record changed", ["a", "b", "c", "d"], FIRST.map((c) => ({ ...c, lastSeen: "10:00:04" }))],
  ])("%s: reads and draws again %j", async (_case, changed, next) => {
    render(<Connections />);
    await act(settle);
    const first = watch(() => act(() => shell.emit("connections-updated", FIRST)));
    expect(first).toEqual({ read: ["a", "b", "c", "d"], drawn: ["a", "b", "c", "d"] });

    expect(watch(() => act(() => shell.emit("connections-updated", next)))).toEqual({ read: changed, drawn: changed });
  });
});

describe("reading a list beside the one before", () => {
  const KEYS = ["id", "score"];
  const read = (text: string, before: string) => {
    const previous = scanRecords(before, KEYS)!;
    return scanRecords(text, KEYS, { text: before, ...previous });
  };

  it.each([
    ["same record, same id", '[{"id":"a","score":1}]', '[{"id":"a","score":1}]', [0]],
    ["same record at another place", '[{"id":"b","score":2},{"id":"a","score":1}]', '[{"id":"a","score":1}]', [-1, 0]],
    ["a changed value", '[{"id":"a","score":2}]', '[{"id":"a","score":1}]', [-1]],
    ["the same text without an id", '[{"score":1}]', '[{"score":1}]', [-1]],
    ["an id written with escapes", '[{"id":"\\u0061\\"","score":1}]', '[{"id":"\\u0061\\"","score":1}]', [0]],
    [
      "unchanged records beside a changed one of another length",
      '[{"id":"a","score":1},{"id":"b","score":22},{"id":"c","score":3}]',
      '[{"id":"a","score":1},{"id":"b","score":2},{"id":"c","score":3}]',
      [0, -1, 2],
    ],
    [
      "a record added before unchanged ones",
      '[{"id":"x","score":9},{"id":"a","score":1},{"id":"b","score":2}]',
      '[{"id":"a","score":1},{"id":"b","score":2}]',
      [-1, 0, 1],
    ],
    [
      "unchanged records after one gone",
      '[{"id":"b","score":2},{"id":"c","score":3}]',
      '[{"id":"a","score":1},{"id":"b","score":2},{"id":"c","score":3}]',
      [1, 2],
    ],
    [
      "unchanged records with other spaces between them",
      '[ {"id":"a","score":1} ,\n{"id":"b","score":2} ]',
      '[{"id":"a","score":1},{"id":"b","score":2}]',
      [0, 1],
    ],
    [
      "the same id twice: the last one before counts",
      '[{"id":"a","score":1}]',
      '[{"id":"a","score":1},{"id":"a","score":2}]',
      [-1],
    ],
  ])("%s", (_case, text, before, kept) => {
    const scanned = read(text, before)!;
    expect(Array.from(scanned.kept)).toEqual(kept);
    // Taken or read, the fields are what the parser makes of the text.
    const records = JSON.parse(text) as Record<string, unknown>[];
    expect(scanned.fields).toEqual(KEYS.map((key) => records.map((record) => record[key])));
  });

  it("a long list with a few records changed, added and gone: unchanged ones kept, all read as the parser reads them", () => {
    const record = (id: number, score: number) => ({
      id: `c${id}`,
      process: `p${id % 7}.exe`,
      score,
      text: "x".repeat(id % 40),
    });
    const beforeRecords = Array.from({ length: 400 }, (_, id) => record(id, id % 100));
    const records = beforeRecords
      .filter((_, place) => place % 97 !== 5)
      .map((r, place) => (place % 31 === 3 ? { ...r, score: r.score + 1 } : r));
    records.splice(50, 0, record(1000, 1), record(1001, 2));
    const text = JSON.stringify(records);
    const beforeText = JSON.stringify(beforeRecords);
    const scanned = read(text, beforeText)!;
    const beforeTextOf = new Map(beforeRecords.map((r) => [r.id, JSON.stringify(r)]));
    expect(Array.from(scanned.kept, (before) => before >= 0)).toEqual(
      records.map((r) => beforeTextOf.get(r.id) === JSON.stringify(r)),
    );
    scanned.kept.forEach((before, place) => {
      if (before >= 0) expect(beforeRecords[before]).toEqual(records[place]);
    });
    expect(scanned.fields).toEqual(KEYS.map((key) => records.map((r) => r[key as keyof typeof r])));
  });

  it("a list that is no list is no list, whatever came before", () => {
    expect(read('[{"id":nope}]', '[{"id":"a"}]')).toBeNull();
  });
});
