// Reads a list of records from its JSON text without parsing it whole: where
// each record stands in the text, and the values of a few named top-level
// fields. The page keeps a list as the text it arrived as and parses only the
// records it draws. Parsing whole lists made thousands of objects every two
// seconds, most never drawn, and collecting them cost the page about as much
// again as the parse. Handing the text to a worker costs the web view about as
// much as parsing it (the copy is made character by character), so this runs
// on the page itself, in one pass of plain character tests, in slices (see
// slices.ts): it yields every SLICE_RECORDS records.
import { finish, type Steps } from "./slices";

// Records read between two chances to yield: a few hundred records take well
// under a slice. A shorter list is read without yielding.
export const SLICE_RECORDS = 200;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;
const COMMA = 0x2c;
const COLON = 0x3a;

// A field as JSON gives it: text, number, true/false, null, a list or an object.
export type FieldValue = unknown;

export interface ScannedRecords {
  // Start and end (one past) of every record, in pairs.
  spans: Uint32Array;
  // Per wanted field, its value in each record (undefined where absent).
  fields: FieldValue[][];
  // Per record, its place in the list read before when its text is the same
  // there (its fields were taken from that list, not read), else -1.
  kept: Int32Array;
  // Place of each record by its name (the first wanted field, when text).
  placeOf: Map<string, number>;
}

// The list read before, as the next read compares with it. The native side
// sends every record anew each cycle while few of them change; a record whose
// text is the same as before under the same name is not read again.
export interface PreviousRecords {
  text: string;
  spans: Uint32Array;
  fields: FieldValue[][];
  placeOf: Map<string, number>;
}

// Where each wanted field's value stands in each record: start and end, or -1.
interface ValueRanges {
  starts: number[];
  ends: number[];
}

const isSpace = (code: number) => code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;
const isNumberStart = (code: number) => (code >= 0x30 && code <= 0x39) || code === 0x2d;

// The value in [start, end), spaces around it allowed. A number is its own
// figure; anything else goes to the parser. Strings too: a slice of the text
// would keep the whole text alive for as long as the value lives (row keys
// outlive their list), while the parser makes a fresh one.
function valueOf(text: string, start: number, end: number): FieldValue {
  while (isSpace(text.charCodeAt(start))) start++;
  while (end > start && isSpace(text.charCodeAt(end - 1))) end--;
  const slice = text.slice(start, end);
  if (isNumberStart(text.charCodeAt(start))) {
    const figure = Number(slice);
    if (!Number.isNaN(figure)) return figure;
  }
  return JSON.parse(slice);
}

// A key's hash as the walk computes it while passing over the key's text.
function keyHash(key: string): number {
  let hash = 0;
  for (let i = 0; i < key.length; i++) hash = (Math.imul(hash, 31) + key.charCodeAt(i)) | 0;
  return hash;
}

// The wanted keys, found by the hash and length of each key the walk passes:
// a record has a few dozen keys and a list thousands of records, so keys are
// neither cut out of the text nor compared character by character unless
// their hash matches.
interface WantedKeys {
  keys: readonly string[];
  hashes: Int32Array;
}

function slotOf(wanted: WantedKeys, text: string, start: number, end: number, hash: number, escaped: boolean): number {
  // A key written with escapes is read as the parser reads it.
  if (escaped) return wanted.keys.indexOf(JSON.parse(text.slice(start, end)) as string);
  const length = end - start - 2;
  for (let slot = 0; slot < wanted.keys.length; slot++) {
    const key = wanted.keys[slot];
    if (wanted.hashes[slot] === hash && key.length === length && text.startsWith(key, start + 1)) return slot;
  }
  return -1;
}

// The records of a JSON array of objects, or null when the text is not one.
// The records' own insides are not checked beyond their brackets and strings:
// the whole text is the native side's JSON, and a record is parsed when drawn.
// The first wanted key names a record for the comparison with `previous`.
export function scanRecords(
  text: string,
  wantedKeys: readonly string[],
  previous: PreviousRecords | null = null,
): ScannedRecords | null {
  return finish(scanRecordSteps(text, wantedKeys, previous));
}

// scanRecords in steps.
export function* scanRecordSteps(
  text: string,
  wantedKeys: readonly string[],
  previous: PreviousRecords | null = null,
): Steps<ScannedRecords | null> {
  try {
    const walked = yield* walkRecords(text, wantedKeys, previous);
    return walked && (yield* readRecords(text, walked, previous));
  } catch (error) {
    // A wanted value the parser refuses.
    if (error instanceof SyntaxError) return null;
    throw error;
  }
}

interface Walked {
  spans: Uint32Array;
  ranges: ValueRanges[];
  // Per record, its place in the previous list when found there unchanged
  // without being walked, else -1.
  kept: Int32Array;
}

function skipSpaces(text: string, i: number): number {
  while (isSpace(text.charCodeAt(i))) i++;
  return i;
}

// The list's records one after the other. Most records come again unchanged
// and in the same order: each is first tried against the previous list's
// record expected at that place, a comparison of its whole text by the engine
// itself, and only a record that differs is walked character by character.
function* walkRecords(
  text: string,
  wantedKeys: readonly string[],
  previous: PreviousRecords | null,
): Steps<Walked | null> {
  const wanted: WantedKeys = { keys: wantedKeys, hashes: Int32Array.from(wantedKeys, keyHash) };
  const spans: number[] = [];
  const kept: number[] = [];
  const ranges: ValueRanges[] = wantedKeys.map(() => ({ starts: [], ends: [] }));
  let i = skipSpaces(text, 0);
  if (text.charCodeAt(i) !== OPEN_BRACKET) return null;
  i = skipSpaces(text, i + 1);
  // The previous list's record expected next.
  let expected = 0;
  if (text.charCodeAt(i) !== CLOSE_BRACKET) {
    for (;;) {
      if (text.charCodeAt(i) !== OPEN_BRACE) return null;
      const record = kept.length;
      for (const range of ranges) {
        range.starts.push(-1);
        range.ends.push(-1);
      }
      // A record added or sent under a new name leaves the previous list's
      // next one where it was: it comes next, or after the one replaced.
      let before = previous ? unchangedAt(text, i, previous, expected) : -1;
      if (previous && before < 0) before = unchangedAt(text, i, previous, expected + 1);
      const end =
        before >= 0
          ? i + previous!.spans[2 * before + 1] - previous!.spans[2 * before]
          : walkRecord(text, i, wanted, ranges, record);
      if (end < 0) return null;
      spans.push(i, end);
      kept.push(before);
      expected = before >= 0 ? before + 1 : nextExpected(text, ranges, record, previous, expected);
      i = skipSpaces(text, end);
      if (text.charCodeAt(i) !== COMMA) break;
      if (kept.length % SLICE_RECORDS === 0) yield;
      i = skipSpaces(text, i + 1);
    }
  }
  if (text.charCodeAt(i) !== CLOSE_BRACKET || skipSpaces(text, i + 1) !== text.length) return null;
  // The constructors copy a plain array at once; `from` walks it as an iterable.
  return { spans: new Uint32Array(spans), ranges, kept: new Int32Array(kept) };
}

// `place` of the previous list when its record stands unchanged at `start`
// and is the one its name finds there (as `keptPlace` would have it), else -1.
function unchangedAt(text: string, start: number, previous: PreviousRecords, place: number): number {
  if (2 * place >= previous.spans.length) return -1;
  const name = previous.fields[0]?.[place];
  if (typeof name !== "string" || previous.placeOf.get(name) !== place) return -1;
  const recordText = previous.text.slice(previous.spans[2 * place], previous.spans[2 * place + 1]);
  return text.startsWith(recordText, start) ? place : -1;
}

// After a walked record: the record following its namesake in the previous
// list, or the same one when it has none there (added, or sent under a new name).
function nextExpected(
  text: string,
  ranges: ValueRanges[],
  record: number,
  previous: PreviousRecords | null,
  expected: number,
): number {
  if (!previous || ranges.length === 0) return expected;
  const name = nameAt(text, ranges[0], record);
  const before = typeof name === "string" ? previous.placeOf.get(name) : undefined;
  return before === undefined ? expected : before + 1;
}

// The end of the string whose opening quote is at `start`: its closing quote, or -1.
function stringEnd(text: string, start: number): number {
  let i = start;
  for (;;) {
    i = text.indexOf('"', i + 1);
    if (i < 0) return -1;
    let backslashes = 0;
    while (text.charCodeAt(i - 1 - backslashes) === BACKSLASH) backslashes++;
    if (backslashes % 2 === 0) return i;
  }
}

// One record from its opening brace at `start`, noting where the wanted
// fields' values stand: the index after its closing brace, or -1.
function walkRecord(text: string, start: number, wanted: WantedKeys, ranges: ValueRanges[], record: number): number {
  const length = text.length;
  // 1 in the record's own fields, more inside a field's value.
  let depth = 1;
  let keyNext = true;
  let slot = -1;
  let valueStart = -1;
  for (let i = start + 1; i < length; i++) {
    const code = text.charCodeAt(i);
    if (code === QUOTE) {
      const quote = i;
      if (depth === 1 && keyNext) {
        let hash = 0;
        let escaped = false;
        for (i++; i < length; i++) {
          const inner = text.charCodeAt(i);
          if (inner === QUOTE) break;
          if (inner === BACKSLASH) {
            escaped = true;
            i++;
          }
          hash = (Math.imul(hash, 31) + inner) | 0;
        }
        if (i >= length) return -1;
        slot = slotOf(wanted, text, quote, i + 1, hash, escaped);
        keyNext = false;
        continue;
      }
      i = stringEnd(text, quote);
      if (i < 0) return -1;
    } else if (code === OPEN_BRACE || code === OPEN_BRACKET) {
      depth++;
    } else if (code === CLOSE_BRACE || code === CLOSE_BRACKET) {
      if (--depth === 0) {
        if (code !== CLOSE_BRACE) return -1;
        if (valueStart >= 0) setRange(ranges[slot], record, valueStart, i);
        return i + 1;
      }
    } else if (depth === 1) {
      if (code === COLON) {
        if (slot >= 0) valueStart = i + 1;
      } else if (code === COMMA) {
        if (valueStart >= 0) setRange(ranges[slot], record, valueStart, i);
        valueStart = slot = -1;
        keyNext = true;
      }
    }
  }
  return -1;
}

function setRange(range: ValueRanges, record: number, start: number, end: number): void {
  range.starts[record] = start;
  range.ends[record] = end;
}

const rangeValue = (text: string, range: ValueRanges, place: number): FieldValue =>
  range.starts[place] < 0 ? undefined : valueOf(text, range.starts[place], range.ends[place]);

// A name as a lookup key: the text between its quotes when it has no escapes
// (a short-lived slice, not kept), else its parsed value.
function nameAt(text: string, range: ValueRanges, place: number): FieldValue {
  let start = range.starts[place];
  let end = range.ends[place];
  if (start < 0) return undefined;
  while (isSpace(text.charCodeAt(start))) start++;
  while (end > start && isSpace(text.charCodeAt(end - 1))) end--;
  if (text.charCodeAt(start) !== QUOTE) return valueOf(text, start, end);
  const inner = text.slice(start + 1, end - 1);
  return inner.includes("\\") ? JSON.parse(text.slice(start, end)) : inner;
}

// The record's place in the previous list when its text there is the same.
function keptPlace(
  text: string,
  spans: Uint32Array,
  name: FieldValue,
  place: number,
  previous: PreviousRecords,
): number {
  if (typeof name !== "string") return -1;
  const before = previous.placeOf.get(name);
  if (before === undefined) return -1;
  const start = spans[2 * place];
  const end = spans[2 * place + 1];
  const beforeStart = previous.spans[2 * before];
  if (previous.spans[2 * before + 1] - beforeStart !== end - start) return -1;
  return text.slice(start, end) === previous.text.slice(beforeStart, beforeStart + end - start) ? before : -1;
}

// The wanted fields of every record: taken from the previous list where the
// record is unchanged (found so by the walk, or by its name), read from the text otherwise.
function* readRecords(
  text: string,
  { spans, ranges, kept }: Walked,
  previous: PreviousRecords | null,
): Steps<ScannedRecords> {
  const count = spans.length / 2;
  const fields: FieldValue[][] = ranges.map(() => new Array<FieldValue>(count));
  const placeOf = new Map<string, number>();
  for (let place = 0; place < count; place++) {
    if (kept[place] < 0 && previous && ranges.length > 0) {
      kept[place] = keptPlace(text, spans, nameAt(text, ranges[0], place), place, previous);
    }
    const before = kept[place];
    for (let field = 0; field < ranges.length; field++) {
      fields[field][place] = before >= 0 ? previous!.fields[field][before] : rangeValue(text, ranges[field], place);
    }
    const name = fields[0]?.[place];
    if (typeof name === "string") placeOf.set(name, place);
    if ((place + 1) % SLICE_RECORDS === 0) yield;
  }
  return { spans, fields, kept, placeOf };
}
