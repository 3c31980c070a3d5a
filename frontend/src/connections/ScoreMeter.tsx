// The score bar and its four bands. "LOW" is a fixed olive in every theme.
import { CRITICAL_SCORE, SUSPICIOUS_SCORE } from "../contract";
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

const LABEL = { fontSize: 9, fontWeight: 700, letterSpacing: 1, minWidth: 24 } as const;

export function ScoreMeter({ score, theme, compact }: ScoreMeterProps) {
  const band = scoreBand(score, theme);
  if (compact) {
    return <span style={{ fontSize: 10, fontWeight: 700, letterSpacing: 1, color: band.colour }}>{score}</span>;
  }
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 5 }}>
      <div style={{ width: 40, height: 3, borderRadius: 2, background: `${theme.text}10` }}>
        <div
          data-testid="score-fill"
          style={{
            width: `${score}%`,
            height: "100%",
            borderRadius: 2,
            background: band.colour,
            boxShadow: `0 0 4px ${band.colour}60`,
            transition: "width 0.5s",
          }}
        />
      </div>
      <span style={{ ...LABEL, color: band.colour }}>{band.label}</span>
    </div>
  );
}
