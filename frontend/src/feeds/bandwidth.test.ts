import { describe, expect, it } from "vitest";
import { appendSample, bandwidthStep, emptyHistory } from "./bandwidth";

describe("one bandwidth step", () => {
  it.each([
    ["the first event gives no sample", null, { bytesIn: 500, bytesOut: 100 }, false, { in: 500, out: 100 }, null],
    [
      "a later event gives the growth as the sample",
      { in: 500, out: 100 },
      { bytesIn: 1700, bytesOut: 160 },
      false,
      { in: 1700, out: 160 },
      { totals: { in: 1700, out: 160 }, sample: { in: 1200, out: 60 } },
    ],
    [
      "falling totals give samples of 0",
      { in: 5000, out: 800 },
      { bytesIn: 200, bytesOut: 900 },
      false,
      { in: 200, out: 900 },
      { totals: { in: 200, out: 900 }, sample: { in: 0, out: 100 } },
    ],
    [
      "missing and null values count as 0",
      { in: 10, out: 10 },
      { bytesIn: null as unknown as number },
      false,
      { in: 0, out: 0 },
      { totals: { in: 0, out: 0 }, sample: { in: 0, out: 0 } },
    ],
    [
      "a hidden page keeps only the pair",
      { in: 500, out: 100 },
      { bytesIn: 900, bytesOut: 300 },
      true,
      { in: 900, out: 300 },
      null,
    ],
  ])("%s", (_, previous, event, hidden, nextPrevious, shown) => {
    expect(bandwidthStep(previous, event, hidden)).toEqual({ previous: nextPrevious, shown });
  });

  it("after a hidden stretch the next sample covers one second only", () => {
    let previous = bandwidthStep(null, { bytesIn: 0, bytesOut: 0 }, false).previous;
    previous = bandwidthStep(previous, { bytesIn: 1_000_000, bytesOut: 5000 }, true).previous;
    expect(bandwidthStep(previous, { bytesIn: 1_000_400, bytesOut: 5010 }, false).shown?.sample).toEqual({
      in: 400,
      out: 10,
    });
  });

  it("keeps exactly 60 samples, oldest first", () => {
    let history = emptyHistory();
    expect(history).toHaveLength(60);
    for (let i = 1; i <= 61; i++) history = appendSample(history, { in: i, out: 0 });
    expect(history).toHaveLength(60);
    expect(history[0]).toEqual({ in: 2, out: 0 });
    expect(history[59]).toEqual({ in: 61, out: 0 });
  });
});
