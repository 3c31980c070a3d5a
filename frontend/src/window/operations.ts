// The window operations behind the bars' buttons. A failure leaves the window
// as it is and is not reported: the user sees the outcome and can press again.
//
// Used by the views: startDragUnlessButton(event), hideWindow(), closeWindow(),
// applyAlwaysOnTop(value).
import { currentWindow } from "../bridge";

const ignore = () => {};

// The primary button (the left one, or the right one on a left-handed mouse):
// the others open menus or paste elsewhere and never move a window.
const PRIMARY_BUTTON = 0;

// For onMouseDown of a bar: the window follows the pointer until the button is
// released, unless the pressed element is itself one of the bar's buttons. Only
// the primary button moves it: a move the window manager starts for another
// button has no release of its own to end it, so the window would follow the
// pointer after the click. A second press of a double click is a press like
// the first; the bars give double clicks no meaning of their own.
export function startDragUnlessButton(event: { target: EventTarget | null; button: number }): void {
  if (event.button !== PRIMARY_BUTTON) return;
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
