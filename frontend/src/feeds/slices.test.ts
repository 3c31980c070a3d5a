import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runInSlices, SLICE_MS, type Steps } from "./slices";

// Counts to `steps`, yielding after each; notes when it is left unfinished.
function* counting(steps: number, log: string[]): Steps<number> {
  try {
    for (let i = 1; i < steps; i++) yield;
    return steps;
  } finally {
    log.push("closed");
  }
}

describe("a read in slices", () => {
  let clock: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    // Every clock reading is a slice's time later: each slice runs one step.
    let now = 0;
    clock = vi.spyOn(performance, "now").mockImplementation(() => (now += SLICE_MS));
  });
  afterEach(() => clock.mockRestore());
  const tasks = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each<[string, (run: ReturnType<typeof runInSlices>) => void, string[], string[]]>([
    ["left to run", () => {}, [], ["closed", "done 3"]],
    ["finished at once", (run) => run.finish(), ["closed", "done 3"], ["closed", "done 3"]],
    ["cancelled", (run) => run.cancel(), ["closed"], ["closed"]],
  ])("%s", async (_case, act, atOnce, atEnd) => {
    const log: string[] = [];
    const run = runInSlices(counting(3, log), (result) => log.push(`done ${result}`));
    expect(log).toEqual([]);
    act(run);
    expect(log).toEqual(atOnce);
    await vi.waitFor(async () => {
      await tasks();
      expect(log).toEqual(atEnd);
    });
    // Nothing more comes later.
    for (let i = 0; i < 5; i++) await tasks();
    expect(log).toEqual(atEnd);
  });

  it("ends in the first slice when the steps fit in it", () => {
    clock.mockReturnValue(0);
    const log: string[] = [];
    runInSlices(counting(5, log), (result) => log.push(`done ${result}`));
    expect(log).toEqual(["closed", "done 5"]);
  });
});
