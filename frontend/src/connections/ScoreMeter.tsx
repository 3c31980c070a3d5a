// The score bar and its four bands (lists/scoreBand.ts).
import "../lists/rows.css";
import { scoreBand } from "../lists/scoreBand";
import type { Theme } from "../theme/themes";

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
