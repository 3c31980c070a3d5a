// When a DNS row fades in. Rows fade in with a stagger of 0.04 s per row, but a
// row's place in a full log (up to 5000 entries) would delay the newest rows by
// minutes. So the stagger counts from the first row in view, at most MAX_STAGGER
// rows, and only entries that are new to the view fade at all:
// - every entry of the log the view opens with, and every entry that a later
//   update brings, is new until its row is first drawn;
// - a new entry whose row is drawn before the next update fades, delayed by its
//   place below the first row in view;
// - a new entry still undrawn at the next update arrived out of view: it shows
//   at once when scrolled to, as it would have long finished fading;
// - a row drawn again (scrolled away and back) continues its one fade where it
//   would be by now, so it never fades twice.
export const STAGGER_SECONDS = 0.04;
export const FADE_SECONDS = 0.2;
export const MAX_STAGGER = 40;

interface Fade {
  delay: number;
  drawnAt: number;
}

// One entry of the log: its fade once drawn (null: shows without one; undefined:
// new and not drawn yet) and the update that last listed it.
interface Entry {
  fade: Fade | null | undefined;
  listed: number;
}

export interface FadeTracker {
  // Call with every new log (the row keys in order).
  update(keys: readonly string[]): void;
  // The animation delay in seconds for a row being mounted, or null for no fade.
  // Negative delays continue a fade that has already begun.
  delayFor(key: string, placeInView: number): number | null;
}

// Kept up to date in place: an update writes only the entries it adds or drops
// and those new at the last update, so a 5,000-entry log that gained a few
// entries costs a look-up per key rather than two tables built anew.
export function createFadeTracker(now: () => number = () => performance.now()): FadeTracker {
  const entries = new Map<string, Entry>();
  // The entries the last update added: those still undrawn arrived out of view.
  let added: string[] = [];
  let lastKeys: readonly string[] = [];
  let updates = 0;
  // The log the view opened with, until the next update. Its entries are all
  // new: they are written when a row of them is drawn or when that update
  // comes, so opening the tab writes no entry for thousands of rows unseen.
  let opening: readonly string[] | null = null;

  return {
    update(keys) {
      if (keys === lastKeys) return;
      if (updates === 0) {
        updates = 1;
        opening = lastKeys = keys;
        return;
      }
      // Entries of the opening log still undrawn arrived out of view.
      if (opening) {
        for (const key of opening) if (!entries.has(key)) entries.set(key, { fade: null, listed: updates });
        opening = null;
      }
      const listed = ++updates;
      for (const key of added) {
        const entry = entries.get(key);
        if (entry && entry.fade === undefined) entry.fade = null;
      }
      added = [];
      for (const key of keys) {
        const entry = entries.get(key);
        if (entry) entry.listed = listed;
        else {
          entries.set(key, { fade: undefined, listed });
          added.push(key);
        }
      }
      // More entries than keys: some of the last log's left this one.
      if (entries.size > keys.length) {
        for (const key of lastKeys) if (entries.get(key)?.listed !== listed) entries.delete(key);
      }
      lastKeys = keys;
    },
    delayFor(key, placeInView) {
      const at = now();
      let entry = entries.get(key);
      if (!entry && opening) {
        entry = { fade: undefined, listed: updates };
        entries.set(key, entry);
      }
      if (!entry) return null;
      if (entry.fade === undefined) {
        const delay = Math.min(Math.max(placeInView, 0), MAX_STAGGER) * STAGGER_SECONDS;
        entry.fade = { delay, drawnAt: at };
        return delay;
      }
      const fade = entry.fade;
      if (!fade) return null;
      const elapsed = (at - fade.drawnAt) / 1000;
      return elapsed >= fade.delay + FADE_SECONDS ? null : fade.delay - elapsed;
    },
  };
}
