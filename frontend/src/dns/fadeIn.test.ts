import { describe, expect, it, vi } from "vitest";
import { createFadeTracker, MAX_STAGGER, STAGGER_SECONDS } from "./fadeIn";

function tracker() {
  const clock = { ms: 0 };
  return { clock, fades: createFadeTracker(() => clock.ms) };
}

describe("DNS row fade-in", () => {
  it.each([
    ["the first row in view", 0, 0],
    ["the fourth row in view", 3, 3 * STAGGER_SECONDS],
    ["a row mounted above the view", -5, 0],
    ["a row far below the first in view", 4999, MAX_STAGGER * STAGGER_SECONDS],
  ])("staggers %s", (_name, place, delay) => {
    const { fades } = tracker();
    fades.update(["a"]);
    expect(fades.delayFor("a", place)).toBeCloseTo(delay);
  });

  it("fades a row once: drawn again it continues its fade, or shows at once when the fade is over", () => {
    const { clock, fades } = tracker();
    fades.update(["a", "b"]);
    expect(fades.delayFor("a", 10)).toBeCloseTo(0.4);
    clock.ms = 300;
    expect(fades.delayFor("a", 0)).toBeCloseTo(0.1);
    clock.ms = 500;
    expect(fades.delayFor("a", 0)).toBeCloseTo(-0.1);
    clock.ms = 601;
    expect(fades.delayFor("a", 0)).toBeNull();
  });

  it("fades new entries of an update; entries that arrived out of view show at once later", () => {
    const { fades } = tracker();
    const first = ["a", "b", "c"];
    fades.update(first);
    expect(fades.delayFor("a", 0)).toBe(0);
    fades.update(["a", "b", "c", "d"]);
    expect(fades.delayFor("b", 1)).toBeNull();
    expect(fades.delayFor("d", 3)).toBeCloseTo(3 * STAGGER_SECONDS);
    fades.update(["a", "b", "c", "d", "e"]);
    expect(fades.delayFor("c", 2)).toBeNull();
  });

  it("forgets entries that left the log", () => {
    const { fades } = tracker();
    fades.update(["a"]);
    fades.update(["b"]);
    fades.update(["a", "b"]);
    expect(fades.delayFor("a", 0)).toBe(0);
  });

  it("opening on a full log writes only the rows drawn; the next update the rest, as arrived out of view", () => {
    const { fades } = tracker();
    const log = Array.from({ length: 5000 }, (_, i) => `k${i}`);
    const set = vi.spyOn(Map.prototype, "set");
    fades.update(log);
    expect(fades.delayFor("k7", 0)).toBe(0);
    expect(fades.delayFor("k8", 1)).toBeCloseTo(STAGGER_SECONDS);
    expect(set.mock.calls.map(([key]) => key)).toEqual(["k7", "k8"]);
    set.mockRestore();

    fades.update([...log, "new"]);
    expect(fades.delayFor("k9", 0)).toBeNull();
    expect(fades.delayFor("k8", 0)).toBeCloseTo(STAGGER_SECONDS);
    expect(fades.delayFor("new", 2)).toBeCloseTo(2 * STAGGER_SECONDS);
    fades.update(log.slice(1));
    expect(fades.delayFor("k1", 0)).toBeNull();
  });

  it("of a full log that gained and lost entries, writes only those entries", () => {
    const { clock, fades } = tracker();
    const log = (from: number) => Array.from({ length: 5000 }, (_, i) => `k${from + i}`);
    fades.update(log(0));
    expect(fades.delayFor("k0", 0)).toBe(0);
    fades.update(log(1));
    expect(fades.delayFor("k5000", 10)).toBeCloseTo(0.4);
    clock.ms = 100;

    const set = vi.spyOn(Map.prototype, "set");
    const drop = vi.spyOn(Map.prototype, "delete");
    fades.update(log(3));
    const written = [set.mock.calls.map(([key]) => key), drop.mock.calls.map(([key]) => key)];
    set.mockRestore();
    drop.mockRestore();
    expect(written).toEqual([
      ["k5001", "k5002"],
      ["k1", "k2"],
    ]);

    // The same fades as a log read whole: new entries fade, a drawn row goes on
    // with its fade, an entry that came undrawn shows at once, and an entry that
    // left the log and came back is new again.
    expect(fades.delayFor("k5002", 2)).toBeCloseTo(2 * STAGGER_SECONDS);
    expect(fades.delayFor("k5000", 0)).toBeCloseTo(0.3);
    expect(fades.delayFor("k4", 0)).toBeNull();
    expect(fades.delayFor("k3", 0)).toBeNull();
    expect(fades.delayFor("k1", 0)).toBeNull();
    fades.update(["k0", ...log(3)]);
    expect(fades.delayFor("k0", 0)).toBe(0);
  });
});
