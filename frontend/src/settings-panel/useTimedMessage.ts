import { useCallback, useEffect, useRef, useState } from "react";

// A message line that empties itself. Every message shown with a timer starts
// its own, and none is cancelled by a later message, so an earlier timer may
// empty a newer message early. Timers left when the panel closes do nothing.
export function useTimedMessage(clearAfterMs: number) {
  const [message, setMessage] = useState("");
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  const show = useCallback(
    (text: string, timed = true) => {
      setMessage(text);
      if (!timed) return;
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        setMessage("");
      }, clearAfterMs);
      timers.current.add(timer);
    },
    [clearAfterMs],
  );

  return [message, show] as const;
}

// The sentence of a rejected command, or our own words when it carries none.
export function failureText(reason: unknown, fallback: string): string {
  return typeof reason === "string" ? reason : fallback;
}
