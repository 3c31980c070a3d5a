import { useCallback } from "react";

// Frames a second asked for the endless decoration animations (scan line, pulsing
// dots and badge) where the engine lets a page ask. The shell lets it only where
// the page is drawn by a software renderer: there every frame of a decoration is a
// repaint of the page and a copy into the window (about 4 ms of the web process
// and 2 ms of the program), and at 60 frames a second a resting window keeps a
// quarter of a core busy. The pulses' slow fades look the same at this rate; the
// faint scan line moves in steps of up to 16 px instead of 4. Everywhere else the
// engine keeps its own rate.
export const DECORATION_FRAME_RATE = 15;

interface RateAnimation {
  frameRate?: unknown;
}

export function askDecorationFrameRate(element: Element | null) {
  if (!element || typeof element.getAnimations !== "function") return;
  for (const animation of element.getAnimations() as RateAnimation[])
    if ("frameRate" in animation) animation.frameRate = DECORATION_FRAME_RATE;
}

// A ref for an element running one of those animations: asks when the element
// appears and again whenever the animation string changes (a new string starts a
// new animation).
export function useDecorationFrameRate<T extends Element>(animation: string) {
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useCallback((element: T | null) => askDecorationFrameRate(element), [animation]);
}
