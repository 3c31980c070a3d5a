// The derived texts and colour roles of the details overlay, kept apart from the
// drawing so each rule reads on its own.
import type { Connection } from "../contract";
import { countryOf } from "../lists/countries";
import { FLAG_INFO, type ReasonLine } from "../lists/flagTable";
import { bandColour, bandOf } from "../lists/scoreBand";
import type { Theme } from "../theme/themes";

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
export function scoreColour(score: number, theme: Theme): string {
  const band = bandOf(score);
  return bandColour(band === "LOW" ? "OK" : band, theme);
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

// The reason lines of "WHY THIS IS FLAGGED": one for each flag of the record
// that has one (lists/flagTable.ts), and one for a destination in a country of
// low trust, each in its place.
const COUNTRY_REASON_PLACE = 2;

export function reasonLines(conn: Connection): ReasonLine[] {
  const placed: { place: number; line: () => ReasonLine }[] = [];
  for (const flag of new Set(conn.flags ?? [])) {
    const reason = FLAG_INFO[flag]?.reason;
    if (reason) placed.push({ place: reason.place, line: () => reason.line(conn) });
  }
  const country = countryOf(conn.country);
  if (country?.trust === "low") {
    placed.push({
      place: COUNTRY_REASON_PLACE,
      line: () => ({ before: "• Destination in ", marked: country.name, after: " — high-risk jurisdiction" }),
    });
  }
  return placed.sort((a, b) => a.place - b.place).map(({ line }) => line());
}
