// Every threat flag the page knows: its badge (label, colour role, icon) and,
// for the flags that have one, its line under "WHY THIS IS FLAGGED" in the
// details overlay. The native side raises and weighs the same names
// (src/analysis/threat.cpp); a native test compares the two.
import type { Connection } from "../contract";
import { formatBytes } from "../format";

export type FlagRole = "danger" | "warning";

// One reason line: the middle part is drawn bold in danger.
export interface ReasonLine {
  before: string;
  marked: string;
  after: string;
}

export interface FlagInfo {
  label: string;
  role: FlagRole;
  icon: string;
  // The line's place among the reasons, and its text for a record.
  reason?: { place: number; line(conn: Connection): ReasonLine };
}

// No prototype, so a flag text such as "constructor" finds nothing.
export const FLAG_INFO: Readonly<Record<string, FlagInfo | undefined>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, FlagInfo>, {
    "vt-malicious": {
      label: "VT MALICIOUS",
      role: "danger",
      icon: "\u{1F9A0}",
      reason: {
        place: 1,
        line: (conn) => ({
          before: "• ",
          marked: "VirusTotal",
          after: ` flagged this binary as malicious (${conn.vtDetections}/${conn.vtTotal} engines)`,
        }),
      },
    },
    "unknown-process": {
      label: "UNKNOWN BINARY",
      role: "danger",
      icon: "\u26D4",
      reason: {
        place: 4,
        line: (conn) => ({ before: "• ", marked: conn.process, after: " not recognized and unsigned/unverified" }),
      },
    },
    "high-outbound": {
      label: "HIGH OUTBOUND",
      role: "warning",
      icon: "\u{1F4E4}",
      reason: {
        place: 5,
        line: (conn) => ({
          before: "• Sending ",
          marked: formatBytes(conn.bytesOut ?? 0),
          after: " — potential exfiltration",
        }),
      },
    },
    "non-standard-port": {
      label: "ODD PORT",
      role: "warning",
      icon: "\u{1F50C}",
      reason: {
        place: 7,
        line: (conn) => ({ before: "• Port ", marked: String(conn.port), after: " — non-standard" }),
      },
    },
    "vps-host": {
      label: "VPS HOST",
      role: "warning",
      icon: "\u{1F5A5}\uFE0F",
      reason: { place: 6, line: (conn) => ({ before: "• Hosted on ", marked: conn.org, after: " — cheap VPS" }) },
    },
    "young-domain": {
      label: "NEW DOMAIN",
      role: "danger",
      icon: "\u{1F195}",
      reason: {
        place: 3,
        line: (conn) => ({
          before: "• Domain only ",
          marked: conn.domainAge,
          after: " old — throwaway infrastructure",
        }),
      },
    },
    "new-cert": { label: "FRESH CERT", role: "warning", icon: "\u{1F4DC}" },
    // The native side never raises it; its badge is kept all the same.
    telemetry: { label: "TELEMETRY", role: "warning", icon: "\u{1F4E1}" },
    "data-exfil-pattern": {
      label: "EXFIL PATTERN",
      role: "danger",
      icon: "\u{1F6A8}",
      reason: {
        place: 8,
        line: () => ({ before: "• Matches ", marked: "data exfiltration", after: " traffic pattern" }),
      },
    },
    "suspicious-ratio": { label: "ODD RATIO", role: "warning", icon: "\u2696\uFE0F" },
  } satisfies Record<string, FlagInfo>),
);
