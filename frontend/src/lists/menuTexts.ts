// The texts of the lists' right-click menu.
import type { Connection, ScanResult } from "../contract";

export function trustItemText(process: string, trusted: boolean): string {
  return trusted ? `\u2716 Untrust "${process}"` : `\u2714 Trust "${process}"`;
}

export function scanItemText(scanning: boolean, result: string | null): string {
  if (scanning) return "\u23F3 Scanning...";
  if (result !== null) return `\u{1F6E1} VT: ${result}`;
  return "\u{1F6E1} Scan with VirusTotal";
}

export function scanResultText(answer: Pick<ScanResult, "status" | "detections" | "total">): string {
  switch (answer.status) {
    case "clean":
      return `\u2714 CLEAN (0/${answer.total})`;
    case "malicious":
      return `\u26A0 ${answer.detections}/${answer.total} DETECTED`;
    case "not-found":
      return "Not in database";
    default:
      return String(answer.status);
  }
}

// The native side rejects with its sentence; anything else is reported as "Error".
export const scanFailureText = (failure: unknown): string => (typeof failure === "string" ? failure : "Error");

export const copyIpText = (conn: Connection): string => `\u{1F4CB} Copy IP: ${conn.ip}`;

// A host name that is only the address again is not worth a second copy item.
export const offersHostnameCopy = (conn: Connection): boolean => !!conn.hostname && conn.hostname !== conn.ip;

// A host name comes from DNS answers that others control: line feeds or other
// control characters pasted into a terminal would run as commands, so the C0
// and C1 controls (and DEL) never reach the clipboard.
// eslint-disable-next-line no-control-regex
const CONTROL_CHARACTERS = /[\u0000-\u001F\u007F-\u009F]/g;
export const clipboardText = (text: string): string => text.replace(CONTROL_CHARACTERS, "");
