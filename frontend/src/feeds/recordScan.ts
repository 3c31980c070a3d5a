// Reads a list of records from its JSON text without parsing it whole: where
// each record stands in the text, and the values of a few named top-level
// fields. The page keeps a list as the text it arrived as and parses only the
// records it draws. Parsing whole lists made thousands of objects every two
// seconds, most never drawn, and collecting them cost the page about as much
// again as the parse. Handing the text to a worker costs the web view about as
// much as parsing it (the copy is made character by character), so this runs
// on the page itself, in one pass of plain character tests.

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

// Where the walk stands between two records.
const enum Between {
  FirstOrEnd,
  SeparatorOrEnd,
  Record,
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
  try {
    const walked = walkRecords(text, wantedKeys);
    return walked && readRecords(text, walked.spans, walked.ranges, previous);
  } catch (error) {
    // A wanted value the parser refuses.
    if (error instanceof SyntaxError) return null;
    throw error;
  }
}

function walkRecords(
  text: string,
  wantedKeys: readonly string[],
): { spans: Uint32Array; ranges: ValueRanges[] } | null {
  const wanted: WantedKeys = { keys: wantedKeys, hashes: Int32Array.from(wantedKeys, keyHash) };
  const length = text.length;
  const spans: number[] = [];
  const ranges: ValueRanges[] = wantedKeys.map(() => ({ starts: [], ends: [] }));
  let i = 0;
  while (isSpace(text.charCodeAt(i))) i++;
  if (text.charCodeAt(i) !== OPEN_BRACKET) return null;

  let between = Between.FirstOrEnd;
  // 0 between records, 1 in a record's own fields, more inside a field's value.
  let depth = 0;
  let recordStart = 0;
  let records = 0;
  let keyNext = false;
  let slot = -1;
  let valueStart = -1;

  for (i++; i < length; i++) {
    const code = text.charCodeAt(i);
    if (code === QUOTE) {
      const start = i;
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
        if (i >= length) return null;
        slot = slotOf(wanted, text, start, i + 1, hash, escaped);
        keyNext = false;
        continue;
      }
      for (i++; i < length; i++) {
        const inner = text.charCodeAt(i);
        if (inner === QUOTE) break;
        if (inner === BACKSLASH) i++;
      }
      if (i >= length || depth === 0) return null;
    } else if (depth === 0) {
      if (code === OPEN_BRACE && between !== Between.SeparatorOrEnd) {
        recordStart = i;
        depth = 1;
        keyNext = true;
        for (const range of ranges) {
          range.starts.push(-1);
          range.ends.push(-1);
        }
      } else if (code === COMMA && between === Between.SeparatorOrEnd) {
        between = Between.Record;
      } else if (code === CLOSE_BRACKET && between !== Between.Record) {
        for (i++; i < length; i++) if (!isSpace(text.charCodeAt(i))) return null;
        return { spans: Uint32Array.from(spans), ranges };
      } else if (!isSpace(code)) {
        return null;
      }
    } else if (code === OPEN_BRACE || code === OPEN_BRACKET) {
      depth++;
    } else if (code === CLOSE_BRACE || code === CLOSE_BRACKET) {
      if (--depth === 0) {
        if (code !== CLOSE_BRACE) return null;
        if (valueStart >= 0) setRange(ranges[slot], records, valueStart, i);
        valueStart = slot = -1;
        spans.push(recordStart, i + 1);
        records++;
        between = Between.SeparatorOrEnd;
      }
    } else if (depth === 1) {
      if (code === COLON) {
        if (slot >= 0) valueStart = i + 1;
      } else if (code === COMMA) {
        if (valueStart >= 0) setRange(ranges[slot], records, valueStart, i);
        valueStart = slot = -1;
        keyNext = true;
      }
    }
  }
  return null;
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
// record is unchanged, read from the text otherwise.
function readRecords(
  text: string,
  spans: Uint32Array,
  ranges: ValueRanges[],
  previous: PreviousRecords | null,
): ScannedRecords {
  const count = spans.length / 2;
  const fields: FieldValue[][] = ranges.map(() => new Array<FieldValue>(count));
  const kept = new Int32Array(count).fill(-1);
  const placeOf = new Map<string, number>();
  for (let place = 0; place < count; place++) {
    const before =
      previous && ranges.length > 0 ? keptPlace(text, spans, nameAt(text, ranges[0], place), place, previous) : -1;
    kept[place] = before;
    for (let field = 0; field < ranges.length; field++) {
      fields[field][place] = before >= 0 ? previous!.fields[field][before] : rangeValue(text, ranges[field], place);
    }
    const name = fields[0]?.[place];
    if (typeof name === "string") placeOf.set(name, place);
  }
  return { spans, fields, kept, placeOf };
}
