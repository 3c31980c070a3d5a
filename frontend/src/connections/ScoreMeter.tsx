// The score bar and its four bands. "LOW" is a fixed olive in every theme.
import { CRITICAL_SCORE, SUSPICIOUS_SCORE } from "../contract";
import "../lists/rows.css";
import type { Theme } from "../theme/themes";

export const LOW_BAND_COLOUR = "#bbbb44";

export interface ScoreBand {
  colour: string;
  label: "CRIT" | "SUS" | "LOW" | "OK";
}

export function scoreBand(score: number, theme: Theme): ScoreBand {
  if (score >= CRITICAL_SCORE) return { colour: theme.danger, label: "CRIT" };
  if (score >= SUSPICIOUS_SCORE) return { colour: theme.warning, label: "SUS" };
  if (score >= 10) return { colour: LOW_BAND_COLOUR, label: "LOW" };
  return { colour: theme.success, label: "OK" };
}

export interface ScoreMeterProps {
  score: number;
  theme: Theme;
  compact: boolean;
}

export function ScoreMeter({ score, theme, compact }: ScoreMeterProps) {
  const band = scoreBand(score, theme);
  if (compact) {
    return (
      <span className="meter-score" style={{ color: band.colour }}>
        {score}
      </span>
    );
  }
  return (
    <div className="meter">
      <div className="meter-track" style={{ background: `${theme.text}10` }}>
        <div
          data-testid="score-fill"
          className="meter-fill"
          style={{ width: `${score}%`, background: band.colour, boxShadow: `0 0 4px ${band.colour}60` }}
        />
      </div>
      <span className="meter-label" style={{ color: band.colour }}>
        {band.label}
      </span>
    </div>
  );
}
