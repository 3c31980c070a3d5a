import { useEffect, useState } from "react";

export const FLASH_MS = 1200;

// Flashes the frame when the number of threats changes to a value above 0 (and
// at the first render if there are threats): on at the next animation frame, off
// FLASH_MS after the change. A further change cancels both and starts again, so
// quick changes give one continuous flash. Callers show it only while n > 0: a
// flash that is on when n drops to 0 stays on, unseen, until the next change.
export function useThreatFlash(threatCount: number): boolean {
  const [flash, setFlash] = useState(false);
  useEffect(() => {
    if (threatCount <= 0) return;
    const frame = requestAnimationFrame(() => setFlash(true));
    const timer = setTimeout(() => setFlash(false), FLASH_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [threatCount]);
  return flash;
}
