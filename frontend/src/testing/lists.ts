// Helpers for the list tests: records with defaults, and a layout for jsdom.
import { vi } from "vitest";
import { fireEvent } from "@testing-library/react";
import type { Connection, DnsEntry } from "../contract";

export function connection(fields: Partial<Connection> = {}): Connection {
  return {
    id: "10.0.0.2:50000->93.184.216.34:443/TCP",
    proto: "TCP",
    localIp: "10.0.0.2",
    localPort: 50000,
    ip: "93.184.216.34",
    port: 443,
    hostname: "example.com",
    process: "chrome.exe",
    pid: 4242,
    icon: "\u{1F310}",
    country: "US",
    org: "Edgecast",
    asn: "AS15133",
    bytesIn: 2048,
    bytesOut: 512,
    domainAge: "\u2014",
    infra: "Edgecast",
    flags: [],
    threatScore: 0,
    signer: "Google LLC",
    source: "os-table",
    firstSeen: "10:00:00",
    lastSeen: "10:00:02",
    state: "ESTABLISHED",
    vtStatus: "\u2014",
    vtDetections: 0,
    vtTotal: 0,
    ...fields,
  };
}

export function dnsEntry(fields: Partial<DnsEntry> = {}): DnsEntry {
  return {
    id: "dns-1-1-example.com",
    timestamp: "10:00:00",
    domain: "example.com",
    type: "A",
    responseIps: ["93.184.216.34"],
    ip: "93.184.216.34",
    ttl: 300,
    process: "chrome.exe",
    pid: 4242,
    suspicious: false,
    ...fields,
  };
}

// jsdom lays nothing out, so every size reads 0 and a windowed list would think
// its view empty. This gives the list's scroll box a view height and every
// measured row a fixed height; the virtualizer reads clientHeight of the scroll
// box and offsetHeight of each row it mounts.
export function stubListLayout(viewHeight: number, rowHeight: number): () => void {
  const client = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.dataset.testid === "list-scroll" ? viewHeight : 0;
  });
  const offset = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.dataset.index !== undefined ? rowHeight : 0;
  });
  return () => {
    client.mockRestore();
    offset.mockRestore();
  };
}

// Scrolls the list's box as a person would (jsdom moves nothing by itself).
export function scrollBoxTo(box: HTMLElement, top: number): void {
  box.scrollTop = top;
  fireEvent.scroll(box);
}

// Height of everything the list's box scrolls over, rows included.
export const scrolledHeight = (box: HTMLElement): number =>
  box.firstElementChild === box.lastElementChild
    ? 0
    : Number.parseFloat((box.lastElementChild as HTMLElement).style.height);

// Indices of the rows mounted now, in document order.
export const mountedIndices = (box: HTMLElement): number[] =>
  [...box.querySelectorAll<HTMLElement>("[data-index]")].map((row) => Number(row.dataset.index));

// Scrolls from top to bottom one view at a time and returns the row indices in
// the order they were first seen.
export function scrollThroughAll(box: HTMLElement, viewHeight: number): number[] {
  const seen: number[] = [];
  const known = new Set<number>();
  for (let top = 0; top < scrolledHeight(box) + viewHeight; top += viewHeight) {
    scrollBoxTo(box, top);
    for (const index of mountedIndices(box)) {
      if (!known.has(index)) {
        known.add(index);
        seen.push(index);
      }
    }
  }
  return seen;
}
