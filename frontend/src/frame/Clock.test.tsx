// The clock's tick redraws the clock alone: the root view (which draws the
// frame) and the list rows are not drawn again.
import { act, cleanup, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { isAlert } from "../lists/rowValues";
import { connection, stubListLayout } from "../testing/lists";
import { renderPage } from "../testing/page";
import { themeFor } from "../theme/themes";

// The root view looks its theme up once per draw; every connection row asks
// whether it is an alert once per draw.
vi.mock("../theme/themes", async (original) => {
  const real = await original<typeof import("../theme/themes")>();
  return { ...real, themeFor: vi.fn(real.themeFor) };
});
vi.mock("../lists/rowValues", async (original) => {
  const real = await original<typeof import("../lists/rowValues")>();
  return { ...real, isAlert: vi.fn(real.isAlert) };
});

const TIME_OF_DAY = /^\d{1,2}:\d{2}:\d{2}/;

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the clock", () => {
  it("ticks every second without drawing the frame or the rows again", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date(2026, 0, 1, 10, 0, 0));
    const restoreLayout = stubListLayout(300, 30);
    await renderPage({ connections: ["a", "b"].map((id) => connection({ id, process: `p-${id}` })) });
    expect(screen.getAllByTestId("connection-row")).toHaveLength(2);
    const clockText = () => screen.getAllByText(TIME_OF_DAY).map((e) => e.textContent);
    const first = clockText();
    expect(first).toHaveLength(1);
    vi.mocked(themeFor).mockClear();
    vi.mocked(isAlert).mockClear();

    for (let second = 1; second <= 3; second++) {
      act(() => vi.advanceTimersByTime(1000));
      expect(clockText()).not.toEqual(first);
    }
    expect(vi.mocked(themeFor).mock.calls).toHaveLength(0);
    expect(vi.mocked(isAlert).mock.calls).toHaveLength(0);
    restoreLayout();
  });

  it.each([
    [999, "10:00:00"],
    [1000, "10:00:01"],
    [3000, "10:00:03"],
  ])("after %i ms shows the time of day a whole second later", async (ms, shown) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(new Date(2026, 0, 1, 10, 0, 0));
    await renderPage();
    act(() => vi.advanceTimersByTime(ms));
    expect(screen.getByText(TIME_OF_DAY).textContent).toContain(shown);
  });
});
