import type { Connection } from "../contract";

const DESTINATION_MAX = 18;
const DESTINATION_CUT = 16;

// Where a threat goes: its host name when it has a real one, else the address;
// cut to 16 characters and "…" when longer than 18.
export function destinationOf(conn: Connection): string {
  const host = conn.hostname ?? "";
  const destination = host !== "" && host !== conn.ip ? host : (conn.ip ?? "");
  const characters = [...destination];
  return characters.length > DESTINATION_MAX ? `${characters.slice(0, DESTINATION_CUT).join("")}…` : destination;
}

export function threatCountText(n: number): string {
  return n === 1 ? `${n} THREAT` : `${n} THREATS`;
}
