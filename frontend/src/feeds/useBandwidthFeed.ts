import { useEffect, useRef, useState } from "react";
import { subscribe } from "../contract";
import { appendSample, bandwidthStep, emptyHistory, ZERO_SAMPLE } from "./bandwidth";
import type { BandwidthSample } from "./types";

export interface BandwidthFeed {
  bandwidthHistory: BandwidthSample[];
  totals: BandwidthSample;
}

export function useBandwidthFeed(): BandwidthFeed {
  const [shown, setShown] = useState<BandwidthFeed>(() => ({ bandwidthHistory: emptyHistory(), totals: ZERO_SAMPLE }));
  // Out of the views' sight: changing it must not redraw a hidden page.
  const previous = useRef<BandwidthSample | null>(null);

  useEffect(() => {
    let stopped = false;
    const unlisten = subscribe("bandwidth-updated", (event) => {
      if (stopped) return;
      const step = bandwidthStep(previous.current, event, document.hidden);
      previous.current = step.previous;
      const next = step.shown;
      if (next) {
        setShown((old) => ({ bandwidthHistory: appendSample(old.bandwidthHistory, next.sample), totals: next.totals }));
      }
    });
    return () => {
      stopped = true;
      unlisten.then(
        (stop) => stop(),
        () => {},
      );
    };
  }, []);

  return shown;
}
