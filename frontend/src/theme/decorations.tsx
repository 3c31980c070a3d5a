import type { CSSProperties } from "react";
import { useDecorationFrameRate } from "./decorationFrameRate";
import type { Theme } from "./themes";

interface DecorationProps {
  theme: Theme;
}

// A 1 px line sweeping down the main view every 5 s: over the content rows
// (stacking order 5) but under the overlays, and never catching the pointer.
export function ScanLine({ theme }: DecorationProps) {
  const animation = "scanDown 5s ease-in-out infinite";
  const ref = useDecorationFrameRate<HTMLDivElement>(animation);
  return (
    <div
      ref={ref}
      style={{
        position: "absolute",
        top: 0,
        left: 0,
        right: 0,
        height: 1,
        background: `linear-gradient(90deg, transparent, ${theme.scanline}, transparent)`,
        animation,
        zIndex: 5,
        pointerEvents: "none",
      }}
    />
  );
}

type Corner = [vertical: "top" | "bottom", horizontal: "left" | "right"];

const CORNERS: Corner[] = [
  ["top", "left"],
  ["top", "right"],
  ["bottom", "left"],
  ["bottom", "right"],
];

const BORDER_SIDE = {
  top: "borderTop",
  bottom: "borderBottom",
  left: "borderLeft",
  right: "borderRight",
} as const;

// Four 10 px corner marks lying over the root's 1 px border (1 px outside its
// content box), each drawing its two outward sides.
export function CornerAccents({ theme }: DecorationProps) {
  const line = `2px solid ${theme.cornerAccent}`;
  return (
    <>
      {CORNERS.map(([vertical, horizontal]) => {
        const style: CSSProperties = {
          position: "absolute",
          [vertical]: -1,
          [horizontal]: -1,
          width: 10,
          height: 10,
          [BORDER_SIDE[vertical]]: line,
          [BORDER_SIDE[horizontal]]: line,
          opacity: 0.35,
          pointerEvents: "none",
        };
        return <div key={`${vertical}-${horizontal}`} style={style} />;
      })}
    </>
  );
}

export interface PulseDotProps {
  color: string;
  size: number;
  glow: number;
  // The "pulse" animation's period, for example "2s".
  period: string;
}

// A round status dot glowing in its own colour and pulsing: the live marks of
// the footers and the list head, the widget's status.
export function PulseDot({ color, size, glow, period }: PulseDotProps) {
  const animation = `pulse ${period} ease infinite`;
  const ref = useDecorationFrameRate<HTMLSpanElement>(animation);
  return (
    <span
      ref={ref}
      style={{
        display: "inline-block",
        flexShrink: 0,
        width: size,
        height: size,
        borderRadius: "50%",
        background: color,
        boxShadow: `0 0 ${glow}px ${color}`,
        animation,
      }}
    />
  );
}
