// The one place the page knows about the native shell. Every view goes through
// these functions, so the page also runs in a plain browser with a test bridge.
//
// Contract with the shell (src/shell/ipc_contract.h holds the same words):
// - page -> native: window.webkit.messageHandlers.ipc.postMessage({cmd, args})
//   returns a promise. It resolves with the command's JSON value and rejects with
//   the error text. `args` is always a plain object.
// - Shell plugin commands travel the same way, named "plugin:<plugin>|<command>"
//   exactly as the permission keys (for example "plugin:window|set_size").
// - native -> page: the shell calls window.__skd_dispatch(event, payloadJson) as a
//   function with two string arguments (never script text built from them);
//   payloadJson is the event's JSON text. Listeners of the long lists take the
//   text itself and read from it only what they draw (see feeds/recordScan.ts).

export type EventHandler<T> = (payload: T) => void;
type TextHandler = (payloadJson: string) => void;
export type Unlisten = () => void;

interface IpcChannel {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcChannel } };
    __skd_dispatch?: (event: string, payloadJson: string) => void;
  }
}

// An error of the channel is a text for the page: the shell rejects with its
// sentence, which WebKit may wrap in an Error.
function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function channel(): IpcChannel {
  const ipc = globalThis.window?.webkit?.messageHandlers?.ipc;
  if (!ipc) throw "The native bridge is not available";
  return ipc;
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  let answer: Promise<unknown>;
  try {
    answer = channel().postMessage({ cmd, args });
  } catch (reason) {
    throw errorText(reason);
  }
  try {
    return (await answer) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

const listeners = new Map<string, Map<number, TextHandler>>();
let nextListenerId = 1;

function dispatch(event: string, payloadJson: string): void {
  const handlers = listeners.get(event);
  if (!handlers || handlers.size === 0) return;
  for (const handler of [...handlers.values()]) {
    try {
      handler(payloadJson);
    } catch (error) {
      console.error(`Listener of ${event} failed:`, error);
    }
  }
}

export function installDispatcher(): void {
  if (globalThis.window) globalThis.window.__skd_dispatch = dispatch;
}
installDispatcher();

// Follows a native event with the parsed payload. The shell checks
// "plugin:event|listen" against the page's permissions before the handler is kept.
export function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return listenText(event, (payloadJson) => handler(JSON.parse(payloadJson) as T));
}

// Follows a native event with its payload's JSON text, unparsed.
export async function listenText(event: string, handler: TextHandler): Promise<Unlisten> {
  const id = nextListenerId++;
  await invoke("plugin:event|listen", { event, handler: id });
  let handlers = listeners.get(event);
  if (!handlers) {
    handlers = new Map();
    listeners.set(event, handlers);
  }
  handlers.set(id, handler);
  return () => {
    if (!listeners.get(event)?.delete(id)) return;
    invoke("plugin:event|unlisten", { event, eventId: id }).catch((error) =>
      console.warn(`Unlisten of ${event} failed:`, error),
    );
  };
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: { width: number; height: number };
  scaleFactor: number;
}

// Operations on the window that shows this page. Sizes and positions given to
// the shell are logical pixels; what it reports is physical.
export const currentWindow = {
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
  hide: () => invoke<null>("plugin:window|hide"),
  close: () => invoke<null>("plugin:window|close"),
  setAlwaysOnTop: (value: boolean) => invoke<null>("plugin:window|set_always_on_top", { value }),
  setSize: (width: number, height: number) => invoke<null>("plugin:window|set_size", { width, height }),
  setPosition: (x: number, y: number) => invoke<null>("plugin:window|set_position", { x, y }),
  scaleFactor: () => invoke<number>("plugin:window|scale_factor"),
  outerPosition: () => invoke<PhysicalPosition>("plugin:window|outer_position"),
  availableMonitors: () => invoke<Monitor[]>("plugin:window|available_monitors"),
};

// Opens a web address in the user's default browser.
export function open(url: string): Promise<null> {
  return invoke<null>("plugin:shell|open", { path: url });
}
