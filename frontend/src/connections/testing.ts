// Helpers for the list tests: records with defaults, and a layout for jsdom.
import { vi } from "vitest";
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
  const client = vi
    .spyOn(HTMLElement.prototype, "clientHeight", "get")
    .mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === "list-scroll" ? viewHeight : 0;
    });
  const offset = vi
    .spyOn(HTMLElement.prototype, "offsetHeight", "get")
    .mockImplementation(function (this: HTMLElement) {
      return this.dataset.index !== undefined ? rowHeight : 0;
    });
  return () => {
    client.mockRestore();
    offset.mockRestore();
  };
}
