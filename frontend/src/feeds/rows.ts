// The lists as the views read them: a key per row, and each row's record made
// only when a view asks for it. A list that arrived as text is kept as that
// text; a record is parsed from its own stretch of it when first drawn, so an
// update of thousands of rows costs the main thread what a screenful does.
import { SUSPICIOUS_SCORE, type Connection, type DnsEntry } from "../contract";
import { indexConnections, keysOf, type ConnectionIndex, type ListText } from "./listIndex";

export interface Rows<T> {
  // One per row, in the rows' order.
  readonly keys: readonly string[];
  at(index: number): T;
}

// Gives the record at a place in the list as sent.
type RecordAt<T> = (place: number) => T;

// Records parsed from the list's text, each once (and an unchanged one not at
// all when the list before had parsed it).
function recordsOfText<T>({ text, spans, records }: ListText<unknown>): RecordAt<T> {
  return (place) => {
    let record = records[place] as T | undefined;
    if (record === undefined) {
      record = JSON.parse(text.slice(spans[2 * place], spans[2 * place + 1])) as T;
      records[place] = record;
    }
    return record;
  };
}

const recordsOfList =
  <T>(list: readonly T[]): RecordAt<T> =>
  (place) =>
    list[place];

// The rows at `places` (places in the list as sent), or all of them in order.
function rowsAt<T>(recordAt: RecordAt<T>, keys: readonly string[], places?: Uint32Array): Rows<T> {
  if (!places) return { keys, at: recordAt };
  // A plain loop: `Array.from` with a mapping costs the web view several times as much.
  const placed = new Array<string>(places.length);
  for (let index = 0; index < places.length; index++) placed[index] = keys[places[index]];
  return { keys: placed, at: (index) => recordAt(places[index]) };
}

export function rowsOf<T extends { id?: string }>(list: readonly T[]): Rows<T> {
  return rowsAt(recordsOfList(list), keysOf(list));
}

export function dnsRowsOfText(listText: ListText<string[]>): Rows<DnsEntry> {
  return rowsAt(recordsOfText<DnsEntry>(listText), listText.index);
}

export const NO_ROWS: Rows<never> = { keys: [], at: () => undefined as never };

// The connection list with what the root view derives from it.
export interface ConnectionsSnapshot {
  // In the list's order: highest score first.
  sorted: Rows<Connection>;
  index: ConnectionIndex;
  recordAt: RecordAt<Connection>;
}

function connectionsSnapshot(recordAt: RecordAt<Connection>, index: ConnectionIndex): ConnectionsSnapshot {
  return { sorted: rowsAt(recordAt, index.keys, index.order), index, recordAt };
}

export function connectionsOfList(list: readonly Connection[]): ConnectionsSnapshot {
  return connectionsSnapshot(recordsOfList(list), indexConnections(list));
}

export function connectionsOfText(listText: ListText<ConnectionIndex>): ConnectionsSnapshot {
  return connectionsSnapshot(recordsOfText<Connection>(listText), listText.index);
}

export const NO_CONNECTIONS = connectionsOfList([]);

// The threats, in the order sent: the connections scoring SUSPICIOUS_SCORE or
// more whose process is not trusted. Trusted names are kept lower-cased; a
// missing process or score counts as empty / 0.
export function threatRows(snapshot: ConnectionsSnapshot, trusted: ReadonlySet<string>): Rows<Connection> {
  const { scores, processes, processValues } = snapshot.index;
  const trustedSlot = processValues.map((value) => trusted.has((value ?? "").toLowerCase()));
  const places: number[] = [];
  for (let place = 0; place < scores.length; place++) {
    if (scores[place] >= SUSPICIOUS_SCORE && !trustedSlot[processes[place]]) places.push(place);
  }
  return rowsAt(snapshot.recordAt, snapshot.index.keys, new Uint32Array(places));
}
