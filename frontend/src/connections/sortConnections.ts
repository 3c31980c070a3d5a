// The list's order: highest score first, then process name in the web view's
// locale-aware order. Array sort is stable, so full ties keep the native order.
import type { Connection } from "../contract";

// One collator for every comparison: building one per compare (what
// localeCompare does) dominates the sort of a few thousand rows.
const collator = new Intl.Collator();

const processOf = (connection: Connection): string => connection.process ?? "";

// Each distinct process name's place in the locale-aware order; names the
// collator holds equal share a place. A list has a few hundred names at most
// against thousands of records, so the collator runs on the names alone and
// the records are ordered by plain numbers.
function processRanks(connections: readonly Connection[]): Map<string, number> {
  const names = [...new Set(connections.map(processOf))].sort(collator.compare);
  const ranks = new Map<string, number>();
  let rank = 0;
  names.forEach((name, index) => {
    if (index > 0 && collator.compare(names[index - 1], name) !== 0) rank = index;
    ranks.set(name, rank);
  });
  return ranks;
}

// Sorts positions, not records: no per-record objects, so a list replaced
// every two seconds leaves little for the collector. The position as the last
// key keeps full ties in the native order.
export function sortConnections(connections: readonly Connection[]): Connection[] {
  const ranks = processRanks(connections);
  const count = connections.length;
  const scores = new Float64Array(count);
  const names = new Int32Array(count);
  const order = new Uint32Array(count);
  for (let i = 0; i < count; i++) {
    scores[i] = connections[i].threatScore ?? 0;
    names[i] = ranks.get(processOf(connections[i])) ?? 0;
    order[i] = i;
  }
  order.sort((a, b) => scores[b] - scores[a] || names[a] - names[b] || a - b);
  return Array.from(order, (i) => connections[i]);
}
