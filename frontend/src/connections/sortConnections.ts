// The list's order: highest score first, then process name in the web view's
// locale-aware order. Array sort is stable, so full ties keep the native order.
import type { Connection } from "../contract";

// One collator for every comparison: building one per compare (what
// localeCompare does) dominates the sort of a few thousand rows.
const collator = new Intl.Collator();

export function sortConnections(connections: readonly Connection[]): Connection[] {
  return [...connections].sort(
    (a, b) => (b.threatScore ?? 0) - (a.threatScore ?? 0) || collator.compare(a.process ?? "", b.process ?? ""),
  );
}
