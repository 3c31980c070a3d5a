// The bands of a connection's score (0 to 100), tested from the top, and their
// colours: every view that colours a score reads them here. "LOW" is a fixed
// olive in every theme.
import { CRITICAL_SCORE, SUSPICIOUS_SCORE } from "../contract";
import type { Theme } from "../theme/themes";

export type Band = "CRIT" | "SUS" | "LOW" | "OK";

export const LOW_BAND_COLOUR = "#bbbb44";
const LOW_SCORE = 10;

export function bandOf(score: number): Band {
  if (score >= CRITICAL_SCORE) return "CRIT";
  if (score >= SUSPICIOUS_SCORE) return "SUS";
  if (score >= LOW_SCORE) return "LOW";
  return "OK";
}

export function bandColour(band: Band, theme: Theme): string {
  switch (band) {
    case "CRIT":
      return theme.danger;
    case "SUS":
      return theme.warning;
    case "LOW":
      return LOW_BAND_COLOUR;
    case "OK":
      return theme.success;
  }
}

export interface ScoreBand {
  colour: string;
  label: Band;
}

export function scoreBand(score: number, theme: Theme): ScoreBand {
  const band = bandOf(score);
  return { colour: bandColour(band, theme), label: band };
}
