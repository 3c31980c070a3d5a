// What the views need to know of a whole list, in numbers and short texts:
// each record's key, the connection list's order, and what the threat filter
// and the counters read. Made from a list's text by reading those fields only,
// or from a list a command answered, already parsed.
import type { Connection, DnsEntry } from "../contract";
import { sortedOrder } from "./sortConnections";
import { scanRecordSteps, SLICE_RECORDS, type FieldValue, type ScannedRecords } from "./recordScan";
import { finish, type Steps } from "./slices";

// A record without an id is known by its place.
const keyOf = (id: FieldValue, place: number): string => (typeof id === "string" ? id : `#${place}`);
const textOf = (value: FieldValue): string | undefined => (typeof value === "string" ? value : undefined);

export interface ConnectionIndex {
  // Keys in the order sent.
  keys: string[];
  // Places in the order sent, in the connection list's order.
  order: Uint32Array;
  // Per record in the order sent: its score (a missing one as 0), and its
  // process's slot in `processValues`.
  scores: Float64Array;
  processes: Uint32Array;
  // The distinct process values as sent (a missing one as undefined).
  processValues: (string | undefined)[];
  processCount: number;
  countryCount: number;
}

// The four fields a connection is indexed by, one array per field.
interface ConnectionFields {
  ids: readonly FieldValue[];
  processes: readonly FieldValue[];
  countries: readonly FieldValue[];
  scores: readonly FieldValue[];
}

function indexConnectionFields(fields: ConnectionFields): ConnectionIndex {
  const count = fields.ids.length;
  const scores = new Float64Array(count);
  const processes = new Uint32Array(count);
  const processSlots = new Map<string | undefined, number>();
  const processValues: (string | undefined)[] = [];
  const countries = new Set<string | undefined>();
  for (let place = 0; place < count; place++) {
    const score = fields.scores[place];
    scores[place] = typeof score === "number" ? score : 0;
    const process = textOf(fields.processes[place]);
    let slot = processSlots.get(process);
    if (slot === undefined) {
      slot = processValues.push(process) - 1;
      processSlots.set(process, slot);
    }
    processes[place] = slot;
    countries.add(textOf(fields.countries[place]));
  }
  return {
    keys: fields.ids.map(keyOf),
    order: sortedOrder(
      scores,
      processes,
      processValues.map((value) => value ?? ""),
    ),
    scores,
    processes,
    processValues,
    processCount: processValues.length,
    countryCount: countries.size,
  };
}

export function indexConnections(list: readonly Connection[]): ConnectionIndex {
  return indexConnectionFields({
    ids: list.map((c) => c.id),
    processes: list.map((c) => c.process),
    countries: list.map((c) => c.country),
    scores: list.map((c) => c.threatScore),
  });
}

export const keysOf = (list: readonly { id?: FieldValue }[]): string[] =>
  list.map((record, place) => keyOf(record.id, place));

// A list's text with where each record stands in it.
export interface ListText<I> {
  text: string;
  spans: Uint32Array;
  index: I;
  // What was read of it, for the next list to take unchanged records from.
  read: ScannedRecords;
  // Records parsed so far, by place; unchanged ones come from the list before,
  // so a row sees the very record it drew last time.
  records: unknown[];
}

// The keys read out of a list's text, as the records name them; the first is the name.
const CONNECTION_KEYS = ["id", "process", "country", "threatScore"] as const satisfies readonly (keyof Connection)[];
const DNS_KEYS = ["id"] as const satisfies readonly (keyof DnsEntry)[];

// The list read before, if any, whose unchanged records are taken as they are.
type Previous = ListText<unknown> | null;

function readText(text: string, keys: readonly string[], previous: Previous): Steps<ScannedRecords | null> {
  return scanRecordSteps(text, keys, previous && { text: previous.text, ...previous.read });
}

function listText<I>(text: string, read: ScannedRecords, index: I, previous: Previous): ListText<I> {
  const records = new Array<unknown>(read.kept.length);
  if (previous) {
    read.kept.forEach((before, place) => {
      if (before >= 0) records[place] = previous.records[before];
    });
  }
  return { text, spans: read.spans, index, read, records };
}

// The reads below in steps, for reading a long list in slices.
export function* connectionTextSteps(text: string, previous: Previous = null): Steps<ListText<ConnectionIndex> | null> {
  const read = yield* readText(text, CONNECTION_KEYS, previous);
  if (!read) return null;
  if (read.kept.length > SLICE_RECORDS) yield;
  const [ids, processes, countries, scores] = read.fields;
  return listText(text, read, indexConnectionFields({ ids, processes, countries, scores }), previous);
}

export function* dnsTextSteps(text: string, previous: Previous = null): Steps<ListText<string[]> | null> {
  const read = yield* readText(text, DNS_KEYS, previous);
  if (!read) return null;
  return listText(text, read, read.fields[0].map(keyOf), previous);
}

export const indexConnectionText = (text: string, previous: Previous = null): ListText<ConnectionIndex> | null =>
  finish(connectionTextSteps(text, previous));

export const indexDnsText = (text: string, previous: Previous = null): ListText<string[]> | null =>
  finish(dnsTextSteps(text, previous));
