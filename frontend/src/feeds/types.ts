// Bytes received and sent: one second of traffic in the history, or cumulative totals.
export interface BandwidthSample {
  in: number;
  out: number;
}

export const HISTORY_LENGTH = 60;
