import { useEffect, useState } from "react";

// Made once: a formatter per call costs the page a locale lookup every second.
const CLOCK_FORMAT = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "numeric", second: "numeric" });

export interface ClockProps {
  color: string;
  fontSize: number;
}

// The title bar's clock. It holds its own time, so its tick every second redraws
// this text only, not the frame and the lists around it.
export function Clock({ color, fontSize }: ClockProps) {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 1000);
    return () => clearInterval(timer);
  }, []);
  return <span style={{ fontSize, color, fontVariantNumeric: "tabular-nums" }}>{CLOCK_FORMAT.format(now)}</span>;
}
