import { useEffect, useRef } from "react";
import type { BandwidthSample } from "../feeds/types";
import type { Theme } from "../theme/themes";
import { drawSparkline } from "./sparkline";

// Redrawn only when a sample arrives (a new history array) or the theme changes.
export function Sparkline({ history, theme }: { history: readonly BandwidthSample[]; theme: Theme }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (canvas.current) drawSparkline(canvas.current, history, theme);
  }, [history, theme]);
  return (
    <div style={{ padding: "3px 8px 4px", borderBottom: `1px solid ${theme.borderDim}` }}>
      <div
        style={{
          height: 28,
          borderRadius: 2,
          overflow: "hidden",
          background: "rgba(0,0,0,0.15)",
          border: `1px solid ${theme.borderDim}`,
        }}
      >
        <canvas ref={canvas} style={{ display: "block", width: "100%", height: "100%" }} />
      </div>
    </div>
  );
}
