import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FRAME_WAIT_MS, runInSlices, SLICE_MS, type Steps } from "./slices";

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

  describe("between slices", () => {
    let frames: FrameRequestCallback[];
    beforeEach(() => {
      // The fallback timer moves only when a test says so.
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      frames = [];
      vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => {
        frames.push(callback);
        return frames.length;
      });
    });
    afterEach(() => {
      vi.mocked(window.requestAnimationFrame).mockRestore();
      vi.useRealTimers();
    });
    const drawFrame = () => frames.splice(0).forEach((callback) => callback(performance.now()));
    const messageTasks = async (count: number) => {
      for (let i = 0; i < count; i++)
        await new Promise<void>((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            channel.port1.close();
            resolve();
          };
          channel.port2.postMessage(null);
        });
    };

    it.each<[string, () => void]>([
      ["a frame is drawn", drawFrame],
      // A hidden window draws none.
      ["no frame comes in its time", () => vi.advanceTimersByTime(FRAME_WAIT_MS)],
    ])("the next slice runs once %s", async (_case, moveOn) => {
      const log: string[] = [];
      runInSlices(counting(3, log), (result) => log.push(`done ${result}`));
      for (const slice of [2, 3]) {
        // Tasks alone do not move it on: the frame that shows an input comes first.
        await messageTasks(5);
        expect(log, `before slice ${slice}`).toEqual([]);
        moveOn();
      }
      await messageTasks(5);
      expect(log).toEqual(["closed", "done 3"]);
    });
  });
});
