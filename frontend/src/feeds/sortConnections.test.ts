import { describe, expect, it } from "vitest";
import { connection } from "../testing/lists";
import type { Connection } from "../contract";
import { indexConnectionText } from "./listIndex";
import { connectionsOfList, connectionsOfText } from "./rows";

// The order as the list shows it, from a list a command answered and from an event's text.
const sortedIds = (list: Connection[]) => connectionsOfList(list).sorted.keys;
const sortedIdsOfText = (list: Connection[]) =>
  connectionsOfText(indexConnectionText(JSON.stringify(list))!).sorted.keys;

const row = (id: string, threatScore: number | null, process?: string) =>
  connection({ id, threatScore: threatScore as number, process: process as string });

describe("the connection list's order", () => {
  it.each<[string, Connection[], string[]]>([
    ["highest score first", [row("a", 10, "x"), row("b", 90, "x"), row("c", 40, "x")], ["b", "c", "a"]],
    // Byte order would put "Banana" before "apple" and "zoom" before "äpfel".
    [
      "equal scores by locale-aware process name",
      [row("z", 5, "zoom.exe"), row("b", 5, "Banana.exe"), row("ae", 5, "\u00e4pfel.exe"), row("a", 5, "apple.exe")],
      ["ae", "a", "b", "z"],
    ],
    [
      "a missing score sorts as 0, after every score above 0",
      [row("none", null, "a.exe"), row("one", 1, "z.exe"), row("zero", 0, "b.exe")],
      ["one", "none", "zero"],
    ],
    [
      "a missing process sorts as empty text",
      [row("named", 5, "a.exe"), row("unnamed", 5, undefined)],
      ["unnamed", "named"],
    ],
    [
      "full ties keep the order the native side sent",
      [row("1", 30, "svc.exe"), row("2", 30, "svc.exe"), row("3", 30, "svc.exe"), row("0", 31, "svc.exe")],
      ["0", "1", "2", "3"],
    ],
  ])("%s", (_name, list, ids) => {
    expect(sortedIds(list)).toEqual(ids);
    expect(sortedIdsOfText(list)).toEqual(ids);
  });

  // The list sent before is ordered first: an order it made must not stand
  // for a list that differs in a score or a name.
  const BEFORE = [row("a", 10, "b.exe"), row("b", 50, "a.exe"), row("c", 10, "a.exe"), row("d", 90, "c.exe")];
  it.each<[string, Connection[], string[]]>([
    ["the same list again", BEFORE, ["d", "b", "c", "a"]],
    [
      "new ids and traffic, the same scores and names",
      BEFORE.map((c) => ({ ...c, id: `${c.id}2`, bytesIn: 500 })),
      ["d2", "b2", "c2", "a2"],
    ],
    ["a score changed", [BEFORE[0], BEFORE[1], { ...BEFORE[2], threatScore: 95 }, BEFORE[3]], ["c", "d", "b", "a"]],
    [
      "the same names, two records' processes swapped",
      [BEFORE[0], BEFORE[1], { ...BEFORE[2], process: "c.exe" }, { ...BEFORE[3], process: "a.exe" }],
      ["d", "b", "a", "c"],
    ],
    ["a process renamed", [{ ...BEFORE[0], process: "0.exe" }, ...BEFORE.slice(1)], ["d", "b", "a", "c"]],
    ["a record more", [...BEFORE, row("e", 10, "a.exe")], ["d", "b", "c", "e", "a"]],
  ])("after another list, %s", (_name, list, ids) => {
    sortedIds(BEFORE);
    expect(sortedIds(list)).toEqual(ids);
    sortedIdsOfText(BEFORE);
    expect(sortedIdsOfText(list)).toEqual(ids);
  });

  it("leaves the native list untouched", () => {
    const list = [row("a", 1), row("b", 2)];
    sortedIds(list);
    expect(list.map((c) => c.id)).toEqual(["a", "b"]);
  });
});
