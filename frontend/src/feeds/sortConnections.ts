// The list's order: highest score first, then process name in the web view's
// locale-aware order. Full ties keep the native order.

// One collator for every comparison: building one per compare (what
// localeCompare does) dominates the sort of a few thousand rows.
const collator = new Intl.Collator();

// Each distinct name's place in the locale-aware order; names the collator
// holds equal share a place. A list has a few hundred names at most against
// thousands of records, so the collator runs on the names alone and the
// records are ordered by plain numbers.
function nameRanks(names: readonly string[]): Int32Array {
  const slots = names.map((_, slot) => slot).sort((a, b) => collator.compare(names[a], names[b]));
  const ranks = new Int32Array(names.length);
  let rank = 0;
  slots.forEach((slot, index) => {
    if (index > 0 && collator.compare(names[slots[index - 1]], names[slot]) !== 0) rank = index;
    ranks[slot] = rank;
  });
  return ranks;
}

// The last order made, with what it was made of. The native side sends the
// same connections again and again with new traffic figures: a list whose
// scores, names and names per place are those of the last one has its order,
// without the collator or a sort.
interface Sorted {
  scores: Float64Array;
  processes: Uint32Array;
  processNames: readonly string[];
  ranks: Int32Array;
  order: Uint32Array;
}
let last: Sorted | null = null;

const sameItems = <T>(a: ArrayLike<T>, b: ArrayLike<T>): boolean => {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
};

// Places in the list as sent, in the list's order. `scores` holds each
// record's score (a missing one as 0), `processes` each record's slot in
// `processNames` (a missing name as ""). Positions are sorted, not records,
// and the position as the last key keeps full ties in the native order.
export function sortedOrder(
  scores: Float64Array,
  processes: Uint32Array,
  processNames: readonly string[],
): Uint32Array {
  const sameNames = last !== null && sameItems(last.processNames, processNames);
  if (last && sameNames && sameItems(last.scores, scores) && sameItems(last.processes, processes)) return last.order;
  const ranks = sameNames ? last!.ranks : nameRanks(processNames);
  const order = new Uint32Array(scores.length);
  for (let place = 0; place < order.length; place++) order[place] = place;
  order.sort((a, b) => scores[b] - scores[a] || ranks[processes[a]] - ranks[processes[b]] || a - b);
  last = { scores, processes, processNames, ranks, order };
  return order;
}
