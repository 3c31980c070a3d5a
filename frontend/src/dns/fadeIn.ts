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

export interface FadeTracker {
  // Call with every new log (the row keys in order).
  update(keys: readonly string[]): void;
  // The animation delay in seconds for a row being mounted, or null for no fade.
  // Negative delays continue a fade that has already begun.
  delayFor(key: string, placeInView: number): number | null;
}

export function createFadeTracker(now: () => number = () => performance.now()): FadeTracker {
  let drawn = new Map<string, Fade | null>();
  let fresh = new Set<string>();
  let lastKeys: readonly string[] | null = null;

  return {
    update(keys) {
      if (keys === lastKeys) return;
      lastKeys = keys;
      const nextDrawn = new Map<string, Fade | null>();
      const nextFresh = new Set<string>();
      for (const key of keys) {
        if (drawn.has(key)) nextDrawn.set(key, drawn.get(key) ?? null);
        else if (fresh.has(key)) nextDrawn.set(key, null);
        else nextFresh.add(key);
      }
      drawn = nextDrawn;
      fresh = nextFresh;
    },
    delayFor(key, placeInView) {
      const at = now();
      if (fresh.delete(key)) {
        const delay = Math.min(Math.max(placeInView, 0), MAX_STAGGER) * STAGGER_SECONDS;
        drawn.set(key, { delay, drawnAt: at });
        return delay;
      }
      const fade = drawn.get(key);
      if (!fade) return null;
      const elapsed = (at - fade.drawnAt) / 1000;
      return elapsed >= fade.delay + FADE_SECONDS ? null : fade.delay - elapsed;
    },
  };
}
