import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { LOW_BAND_COLOUR, ScoreMeter, scoreBand } from "./ScoreMeter";
import { THEMES, THEME_KEYS } from "../theme/themes";

afterEach(cleanup);

describe("ScoreMeter", () => {
  it.each(THEME_KEYS)("bands at their edges in %s", (key) => {
    const theme = THEMES[key];
    const cases: [number, string, string][] = [
      [0, "OK", theme.success],
      [9, "OK", theme.success],
      [10, "LOW", "#bbbb44"],
      [29, "LOW", "#bbbb44"],
      [30, "SUS", theme.warning],
      [59, "SUS", theme.warning],
      [60, "CRIT", theme.danger],
      [100, "CRIT", theme.danger],
    ];
    for (const [score, label, colour] of cases) expect(scoreBand(score, theme)).toEqual({ label, colour });
    expect(LOW_BAND_COLOUR).toBe("#bbbb44");
  });

  it("draws the bar to the score and the band label; compact shows the number", () => {
    const theme = THEMES.ironman;
    const { rerender } = render(<ScoreMeter score={29} theme={theme} compact={false} />);
    expect(screen.getByText("LOW").style.color).toBe("rgb(187, 187, 68)");
    expect(screen.getByTestId("score-fill").style.width).toBe("29%");
    rerender(<ScoreMeter score={60} theme={theme} compact />);
    expect(screen.getByText("60").style.color).toBe("rgb(255, 51, 85)");
    expect(screen.queryByText("CRIT")).toBeNull();
  });
});
