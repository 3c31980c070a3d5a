import type { Connection } from "../contract";

// A threat: a connection scoring 30 or more whose process is not trusted.
// Trusted names are kept lower-cased; a missing process or score counts as empty / 0.
export const THREAT_SCORE = 30;

export function isThreat(connection: Connection, trusted: ReadonlySet<string>): boolean {
  const process = (connection.process ?? "").toLowerCase();
  return !trusted.has(process) && (connection.threatScore ?? 0) >= THREAT_SCORE;
}

export function threatsOf(connections: readonly Connection[], trusted: ReadonlySet<string>): Connection[] {
  return connections.filter((c) => isThreat(c, trusted));
}
