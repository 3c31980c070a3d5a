import { describe, expect, it, vi } from "vitest";
import { connection } from "../testing/lists";
import { indexConnectionText, indexDnsText } from "./listIndex";
import { connectionsOfText } from "./rows";
import { scanRecords } from "./recordScan";

const WANTED = ["id", "process", "score"];

// What the parser makes of the same text: each record, and each wanted field.
function parsedView(text: string) {
  const records = JSON.parse(text) as Record<string, unknown>[];
  return { records, fields: WANTED.map((key) => records.map((record) => record[key])) };
}

function expectSameAsParser(text: string) {
  const scanned = scanRecords(text, WANTED);
  const { records, fields } = parsedView(text);
  expect(scanned).not.toBeNull();
  const spans = Array.from(scanned!.spans);
  expect(spans.length).toBe(2 * records.length);
  records.forEach((record, place) => {
    expect(JSON.parse(text.slice(spans[2 * place], spans[2 * place + 1]))).toEqual(record);
  });
  expect(scanned!.fields).toEqual(fields);
}

describe("reading records out of a list's text", () => {
  it.each([
    ["an empty list", "[]"],
    ["an empty list with spaces", " \n[ \t]\r\n"],
    ["flat records", '[{"id":"a","process":"x.exe","score":45},{"id":"b","score":0}]'],
    ["an empty record", '[{},{"id":"b"}]'],
    ["indented", JSON.stringify([{ id: "a", score: 1, flags: ["x", "y"] }, { id: "b" }], null, 2)],
    [
      "quotes, backslashes and brackets in strings",
      '[{"id":"a\\"]},{","process":"c:\\\\dir\\\\","score":1},{"id":"\\\\"}]',
    ],
    ["escapes in values and keys", '[{"\\u0069d":"\\u00e9\\n","process":"\\ud83d\\ude00.exe"}]'],
    ["nested lists and objects in other fields", '[{"flags":[["]"],{"id":"inner"}],"id":"outer","x":{"score":9}}]'],
    [
      "null, true, false and numbers",
      '[{"id":null,"process":true,"score":-1.5e3},{"id":"b","process":false,"score":null}]',
    ],
    ["a field given twice: the last counts", '[{"id":"first","id":"second"}]'],
    ["fields missing from the last records", '[{"id":"a","score":3},{"x":1},{"y":2}]'],
  ])("%s: the same records and fields as the parser", (_case, text) => {
    expectSameAsParser(text);
  });

  it.each([
    ["an object", '{"id":"a"}'],
    ["a list of numbers", "[1,2]"],
    ["a trailing comma", '[{"id":"a"},]'],
    ["an unclosed list", '[{"id":"a"}'],
    ["an unclosed string", '[{"id":"a}]'],
    ["text after the list", '[{"id":"a"}] x'],
    ["nothing", ""],
    ["a bad value", '[{"id":nope}]'],
  ])("%s is no list", (_case, text) => {
    expect(scanRecords(text, WANTED)).toBeNull();
  });

  it("agrees with the parser on generated records full of JSON's own characters", () => {
    const alphabet = ['"', "\\", "{", "}", "[", "]", ",", ":", " ", "\n", "a", "é", "😀", "\u0000", "/"];
    let seed = 7;
    const random = (n: number) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
    const text = (length: number) => Array.from({ length }, () => alphabet[random(alphabet.length)]).join("");
    const records = Array.from({ length: 300 }, () => ({
      ...(random(4) ? { id: text(random(12)) } : {}),
      [text(3)]: [text(5), { score: text(2) }],
      process: random(5) ? text(random(20)) : null,
      score: random(1000) - 500,
    }));
    expectSameAsParser(JSON.stringify(records));
    expectSameAsParser(JSON.stringify(records, null, 3));
  });
});

describe("lists read from an event's text", () => {
  it("knows a record without an id by its place", () => {
    expect(indexDnsText('[{"id":"a"},{},{"id":7},{"id":"d"}]')?.index).toEqual(["a", "#1", "#2", "d"]);
  });

  it("parses a record only when a view asks for it, and each once", () => {
    const list = [connection({ id: "low", threatScore: 5 }), connection({ id: "high", threatScore: 80 })];
    const text = JSON.stringify(list);
    const parse = vi.spyOn(JSON, "parse");
    const recordsParsed = () => parse.mock.calls.filter(([parsed]) => parsed.startsWith("{") || parsed.startsWith("["));
    const snapshot = connectionsOfText(indexConnectionText(text)!);
    expect(snapshot.sorted.keys).toEqual(["high", "low"]);
    expect(recordsParsed()).toEqual([]);
    expect(snapshot.sorted.at(0)).toEqual(list[1]);
    expect(snapshot.sorted.at(0)).toBe(snapshot.sorted.at(0));
    expect(recordsParsed()).toHaveLength(1);
    parse.mockRestore();
  });
});
