// A page for chromium-bench.mjs: one list of 5,000 records inside a frame laid
// out as the main window's (fixed head, a content area that takes the remaining
// height, a footer), and a hook to replace the whole list as a native update does.
import { useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../src/styles.css";
import { ConnectionList } from "../src/connections/ConnectionList";
import { DnsLogView } from "../src/dns/DnsLogView";
import { THEMES } from "../src/theme/themes";
import type { Connection, DnsEntry } from "../src/contract";
import { connectionsOfList, rowsOf } from "../src/feeds/rows";
import type { DisplayMode } from "../src/settings/types";

const COUNT = 5000;
const theme = THEMES.ironman;
const query = new URLSearchParams(location.search);
const tab = query.get("tab") ?? "connections";
const mode = (query.get("mode") ?? "normal") as DisplayMode;
const FLAGS = [["unknown-process", "non-standard-port"], [], ["vps-host"], ["suspicious-ratio", "telemetry"]];

function connection(i: number, cycle: number): Connection {
  return {
    id: `10.0.0.2:${i}->192.0.2.${i % 250}:443/TCP`,
    proto: "TCP",
    localIp: "10.0.0.2",
    localPort: i,
    ip: `192.0.2.${i % 250}`,
    port: 443,
    hostname: `host${i}.example.com`,
    process: `proc${i % 300}.exe`,
    pid: i,
    icon: "\u{1F310}",
    country: ["US", "RU", "DE", "\u2014"][i % 4],
    org: "Example Org",
    asn: "AS64500",
    // A tenth of the records change their counts each cycle.
    bytesIn: i % 10 === cycle % 10 ? cycle * 1000 : i * 10,
    bytesOut: i * 3,
    domainAge: "\u2014",
    infra: "Example Org",
    flags: FLAGS[i % 4],
    threatScore: (i * 7) % 101,
    signer: "\u2014",
    source: "npcap",
    firstSeen: "10:00:00",
    lastSeen: "10:00:02",
    state: "ESTABLISHED",
    vtStatus: "\u2014",
    vtDetections: 0,
    vtTotal: 0,
  };
}

// Each cycle one entry arrives and the oldest leaves.
function dnsEntry(n: number): DnsEntry {
  return {
    id: `dns-${n}`,
    timestamp: "10:00:00",
    domain: `host${n}.example.com`,
    type: n % 3 ? "A" : "AAAA",
    responseIps: [],
    ip: n % 5 ? "192.0.2.4" : "",
    ttl: 300,
    process: "chrome.exe",
    pid: 1,
    suspicious: false,
  };
}

const connectionsAt = (cycle: number) => Array.from({ length: COUNT }, (_, i) => connection(i, cycle));
const dnsAt = (cycle: number) => Array.from({ length: COUNT }, (_, i) => dnsEntry(cycle + i));

declare global {
  interface Window {
    // Replaces the list and returns the milliseconds until its layout is done.
    benchUpdate(): number;
    benchReady: boolean;
  }
}

const trusted = new Set(["proc1.exe"]);
const ignore = () => undefined;

function Bench() {
  const [connections, setConnections] = useState(() => connectionsAt(0));
  const [dnsLog, setDnsLog] = useState(() => dnsAt(0));
  useEffect(() => {
    let cycle = 0;
    window.benchUpdate = () => {
      cycle += 1;
      // The records are made before the clock starts: only the view's work counts.
      const nextConnections = tab === "connections" ? connectionsAt(cycle) : connections;
      const nextLog = tab === "dns" ? dnsAt(cycle) : dnsLog;
      const started = performance.now();
      flushSync(() => {
        setConnections(nextConnections);
        setDnsLog(nextLog);
      });
      void document.body.offsetHeight;
      return performance.now() - started;
    };
    window.benchReady = true;
    // Set up once: the closures keep the first lists only for the tab not shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div style={{ height: "100vh", display: "flex", flexDirection: "column", background: theme.bg, color: theme.text }}>
      <div style={{ height: 150, flex: "none" }} />
      <div data-testid="content" style={{ flex: 1, minHeight: 0, overflowY: "auto" }}>
        {tab === "connections" ? (
          <ConnectionList
            connections={connectionsOfList(connections).sorted}
            theme={theme}
            displayMode={mode}
            trustedProcesses={trusted}
            onSelectConn={ignore}
            onTrustProcess={ignore}
          />
        ) : (
          <DnsLogView dnsLog={rowsOf(dnsLog)} theme={theme} displayMode={mode} />
        )}
      </div>
      <div style={{ height: 20, flex: "none" }} />
    </div>
  );
}

createRoot(document.getElementById("root")!).render(<Bench />);
