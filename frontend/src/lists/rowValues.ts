// Values every connection row derives from its record and the trusted set.
import { SUSPICIOUS_SCORE, type Connection } from "../contract";
import type { Theme } from "../theme/themes";

export const scoreOf = (conn: Connection): number => conn.threatScore ?? 0;

// Trusted names are kept lower-cased; a record without a process is never trusted.
export function isTrusted(conn: Connection, trustedProcesses: ReadonlySet<string>): boolean {
  return conn.process != null && trustedProcesses.has(conn.process.toLowerCase());
}

export const isAlert = (conn: Connection, trusted: boolean): boolean => !trusted && scoreOf(conn) >= SUSPICIOUS_SCORE;

// Two records show the same row when every field holds the same value.
export function sameConnection(a: Connection, b: Connection): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as (keyof Connection)[];
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    const left = a[key];
    const right = b[key];
    if (left === right) continue;
    if (!Array.isArray(left) || !Array.isArray(right) || left.length !== right.length) return false;
    if (left.some((flag, index) => flag !== right[index])) return false;
  }
  return true;
}

export const hasTraffic = (conn: Connection): boolean => (conn.bytesIn ?? 0) > 0 || (conn.bytesOut ?? 0) > 0;

export function nameStyle(alert: boolean, trusted: boolean, theme: Theme) {
  if (alert) return { color: theme.danger, fontWeight: 700 };
  if (trusted) return { color: theme.success, fontWeight: 400 };
  return { color: theme.textBright, fontWeight: 400 };
}

export const TRUSTED_MARK = "\u2714 ";
