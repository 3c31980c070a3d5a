// Test support for the frame: the whole page on a fake shell, colours as the
// DOM writes them, and a stand-in 2D context that records the drawing calls.
import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import { App } from "../App";
import type { Connection } from "../contract";
import { installFakeShell, settle, type Answers } from "./fakeShell";

export interface PageSetup {
  connections?: Connection[];
  // Local-storage keys and texts, as the settings store reads them at start.
  stored?: Record<string, string>;
  answers?: Answers;
}

// Renders the root view with every module real; only the shell is faked.
export async function renderPage({ connections = [], stored = {}, answers = {} }: PageSetup = {}) {
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  const shell = installFakeShell({
    get_connections: connections,
    get_dns_log: [],
    get_app_status: { capturing: true, connectionCount: 0, dnsLogCount: 0 },
    get_adapters: [],
    get_vt_api_key: { keyPresent: false },
    "plugin:window|available_monitors": [],
    ...answers,
  });
  // jsdom has no 2D canvas: the charts find no context and draw nothing here.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  const view = render(<App />);
  await act(settle);
  const root = () => view.container.firstElementChild as HTMLElement;
  const pushConnections = (list: Connection[]) => act(() => shell.emit("connections-updated", list));
  return { ...view, shell, root, pushConnections };
}

// A colour in the form the DOM reports it back (jsdom writes rgb()/rgba()).
export function cssColor(color: string): string {
  const probe = document.createElement("div");
  probe.style.color = color;
  return probe.style.color;
}

export type DrawCall = [name: string, ...values: unknown[]];

// jsdom has no canvas drawing, so the chart's calls go to this stand-in: every
// method call and property write becomes one entry, in order. What the drawing
// looks like is checked in Chromium and in the real window, not here.
export function recordingContext(): { ctx: CanvasRenderingContext2D; calls: DrawCall[] } {
  const calls: DrawCall[] = [];
  const ctx = new Proxy({} as Record<string | symbol, unknown>, {
    get:
      (_target, name) =>
      (...args: unknown[]) =>
        void calls.push([String(name), ...args]),
    set: (_target, name, value) => {
      calls.push([`${String(name)}=`, value]);
      return true;
    },
  });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, calls };
}

// Matches the element whose whole text, spread over its children, is this text
// (Testing Library's text matching reads only an element's own text nodes).
export const wholeText =
  (text: string) =>
  (_content: string, element: Element | null): boolean =>
    element?.textContent === text && [...element.children].every((child) => child.textContent !== text);
