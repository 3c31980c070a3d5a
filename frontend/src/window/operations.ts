// The window operations behind the bars' buttons. A failure leaves the window
// as it is and is not reported: the user sees the outcome and can press again.
//
// Used by the views: startDragUnlessButton(event), hideWindow(), closeWindow(),
// applyAlwaysOnTop(value).
import { currentWindow } from "../bridge";

const ignore = () => {};

// For onMouseDown of a bar: the window follows the pointer until the button is
// released, unless the pressed element is itself one of the bar's buttons.
export function startDragUnlessButton(event: { target: EventTarget | null }): void {
  if (event.target instanceof Element && event.target.tagName === "BUTTON") return;
  currentWindow.startDragging().catch(ignore);
}

export function hideWindow(): void {
  currentWindow.hide().catch(ignore);
}

// The only window: closing it ends the application.
export function closeWindow(): void {
  currentWindow.close().catch(ignore);
}

export function applyAlwaysOnTop(value: boolean): void {
  currentWindow.setAlwaysOnTop(value).catch(ignore);
}
