import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { ScoreMeter } from "./ScoreMeter";
import { LOW_BAND_COLOUR, scoreBand } from "../lists/scoreBand";
import { THEMES, THEME_KEYS } from "../theme/themes";
import { CRITICAL_SCORE, SUSPICIOUS_SCORE } from "../contract";

afterEach(cleanup);

describe("ScoreMeter", () => {
  it.each(THEME_KEYS)("bands at their edges in %s", (key) => {
    const theme = THEMES[key];
    const cases: [number, string, string][] = [
      [0, "OK", theme.success],
      [9, "OK", theme.success],
      [10, "LOW", "#bbbb44"],
      [SUSPICIOUS_SCORE - 1, "LOW", "#bbbb44"],
      [SUSPICIOUS_SCORE, "SUS", theme.warning],
      [CRITICAL_SCORE - 1, "SUS", theme.warning],
      [CRITICAL_SCORE, "CRIT", theme.danger],
      [100, "CRIT", theme.danger],
    ];
    for (const [score, label, colour] of cases) expect(scoreBand(score, theme)).toEqual({ label, colour });
    expect(LOW_BAND_COLOUR).toBe("#bbbb44");
  });

  it("draws the bar to the score and the band label; compact shows the number", () => {
    const theme = THEMES.ironman;
    const low = SUSPICIOUS_SCORE - 1;
    const { rerender } = render(<ScoreMeter score={low} theme={theme} compact={false} />);
    expect(screen.getByText("LOW").style.color).toBe("rgb(187, 187, 68)");
    expect(screen.getByTestId("score-fill").style.width).toBe(`${low}%`);
    rerender(<ScoreMeter score={CRITICAL_SCORE} theme={theme} compact />);
    expect(screen.getByText(String(CRITICAL_SCORE)).style.color).toBe("rgb(255, 51, 85)");
    expect(screen.queryByText("CRIT")).toBeNull();
  });

  it("sizes the track, the fill's glow and growth, and the label as the meter's look says", () => {
    render(<ScoreMeter score={45} theme={THEMES.ironman} compact={false} />);
    const fill = screen.getByTestId("score-fill");
    const track = getComputedStyle(fill.parentElement!);
    expect([track.width, track.height, track.borderRadius]).toEqual(["40px", "3px", "2px"]);
    const grown = getComputedStyle(fill);
    expect([grown.height, grown.borderRadius, grown.transition]).toEqual(["100%", "2px", "width 0.5s"]);
    expect(fill.style.boxShadow).toBe(`0 0 4px ${THEMES.ironman.warning}60`);
    const label = getComputedStyle(screen.getByText("SUS"));
    expect([label.fontSize, label.fontWeight, label.letterSpacing, label.minWidth]).toEqual([
      "9px",
      "700",
      "1px",
      "24px",
    ]);
  });
});
