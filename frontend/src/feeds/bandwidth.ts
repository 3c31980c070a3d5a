// The bandwidth history: one sample a second made from the native side's
// cumulative totals. The step is a plain function over the previous pair.
import type { ByteTotals } from "../contract";
import { HISTORY_LENGTH, type BandwidthSample } from "./types";

export const ZERO_SAMPLE: BandwidthSample = { in: 0, out: 0 };

export function emptyHistory(): BandwidthSample[] {
  return Array.from({ length: HISTORY_LENGTH }, () => ZERO_SAMPLE);
}

export interface BandwidthStep {
  // Always the totals of this event; kept even while the page is hidden, so
  // the first sample after it shows again covers one second only.
  previous: BandwidthSample;
  // What the views get; absent for the first event and while the page is hidden.
  shown: { totals: BandwidthSample; sample: BandwidthSample } | null;
}

export function bandwidthStep(
  previous: BandwidthSample | null,
  event: Partial<ByteTotals> | null | undefined,
  hidden: boolean,
): BandwidthStep {
  const now = { in: event?.bytesIn || 0, out: event?.bytesOut || 0 };
  if (previous === null || hidden) return { previous: now, shown: null };
  // A total that falls (the native side restarted its counters) gives 0, never less.
  const sample = { in: Math.max(0, now.in - previous.in), out: Math.max(0, now.out - previous.out) };
  return { previous: now, shown: { totals: now, sample } };
}

export function appendSample(history: readonly BandwidthSample[], sample: BandwidthSample): BandwidthSample[] {
  return [...history, sample].slice(-HISTORY_LENGTH);
}
