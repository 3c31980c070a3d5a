// The derived texts and colour roles of the details overlay, kept apart from the
// drawing so each rule reads on its own.
import { CRITICAL_SCORE, SUSPICIOUS_SCORE, type Connection } from "../contract";
import { formatBytes } from "../format";
import { countryOf } from "../lists/countries";

export type ColourRole = "success" | "warning" | "danger" | "info" | "textDim";

// What the file-reputation box shows: a scan answer of this overlay, or the
// record's own fields.
export interface Reputation {
  status: string;
  detections: number;
  total: number;
  error?: string; // why a look-up failed, when known
}

export const PLACEHOLDER = "—";

// No "LOW" band here: below SUSPICIOUS_SCORE is plain success.
export function scoreRole(score: number): ColourRole {
  if (score >= CRITICAL_SCORE) return "danger";
  if (score >= SUSPICIOUS_SCORE) return "warning";
  return "success";
}

export function ratioText(bytesIn: number, bytesOut: number): string {
  return bytesOut > 0 ? (bytesIn / bytesOut).toFixed(1) : "∞";
}

export function moreOutThanIn(bytesIn: number, bytesOut: number): boolean {
  return bytesOut > 5 * bytesIn;
}

export function reputationOf(conn: Connection, scanned: Reputation | null): Reputation {
  return {
    status: scanned?.status ? scanned.status : (conn.vtStatus ?? ""),
    detections: scanned ? scanned.detections : (conn.vtDetections ?? 0),
    total: scanned ? scanned.total : (conn.vtTotal ?? 0),
    error: scanned ? scanned.error : conn.vtError,
  };
}

// Beside "SCAN ERROR": why the look-up failed, when the native side knows.
export function errorLine({ status, error }: Reputation): string | null {
  return status === "error" && error ? error : null;
}

export function hasReputation(status: string): boolean {
  return status !== "" && status !== PLACEHOLDER;
}

const REPUTATION_ROLES: Readonly<Record<string, ColourRole>> = {
  clean: "success",
  malicious: "danger",
  suspicious: "warning",
  pending: "info",
};

export function reputationRole(status: string): ColourRole {
  return Object.hasOwn(REPUTATION_ROLES, status) ? REPUTATION_ROLES[status] : "textDim";
}

export function reputationChip({ status, detections, total }: Reputation): string {
  switch (status) {
    case "clean":
      return "✔ CLEAN";
    case "malicious":
      return `⚠ ${detections}/${total} DETECTED`;
    case "suspicious":
      return `⚠ ${detections}/${total} SUSPICIOUS`;
    case "not-found":
      return "NOT IN DATABASE";
    case "pending":
      return "⏳ SCANNING...";
    case "error":
      return "SCAN ERROR";
    default:
      return status.toUpperCase();
  }
}

export function enginesLine({ detections, total }: Reputation): string | null {
  if (total <= 0) return null;
  return detections === 0 ? `0/${total} engines flagged` : `${detections} of ${total} engines flagged this file`;
}

// One line of "WHY THIS IS FLAGGED": the middle part is drawn bold in danger.
export interface ReasonLine {
  before: string;
  marked: string;
  after: string;
}

export function reasonLines(conn: Connection): ReasonLine[] {
  const flags = new Set(conn.flags ?? []);
  const country = countryOf(conn.country);
  const candidates: [boolean, () => ReasonLine][] = [
    [
      flags.has("vt-malicious"),
      () => ({
        before: "• ",
        marked: "VirusTotal",
        after: ` flagged this binary as malicious (${conn.vtDetections}/${conn.vtTotal} engines)`,
      }),
    ],
    [
      country?.trust === "low",
      () => ({ before: "• Destination in ", marked: country!.name, after: " — high-risk jurisdiction" }),
    ],
    [
      flags.has("young-domain"),
      () => ({ before: "• Domain only ", marked: conn.domainAge, after: " old — throwaway infrastructure" }),
    ],
    [
      flags.has("unknown-process"),
      () => ({ before: "• ", marked: conn.process, after: " not recognized and unsigned/unverified" }),
    ],
    [
      flags.has("high-outbound"),
      () => ({ before: "• Sending ", marked: formatBytes(conn.bytesOut ?? 0), after: " — potential exfiltration" }),
    ],
    [flags.has("vps-host"), () => ({ before: "• Hosted on ", marked: conn.org, after: " — cheap VPS" })],
    [
      flags.has("non-standard-port"),
      () => ({ before: "• Port ", marked: String(conn.port), after: " — non-standard" }),
    ],
    [
      flags.has("data-exfil-pattern"),
      () => ({ before: "• Matches ", marked: "data exfiltration", after: " traffic pattern" }),
    ],
  ];
  return candidates.filter(([holds]) => holds).map(([, line]) => line());
}
