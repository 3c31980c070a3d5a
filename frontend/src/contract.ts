// The contract with the native side: every command with its argument and answer
// types, every event with its payload, and the records with the native JSON keys.
// The page reaches the native side only through `call`, `subscribe` and
// `subscribeText`, so a misspelt command or event name fails to compile. The two
// long lists stay the event text they arrive as: feeds/recordScan.ts walks it for
// the few keys the list index reads (typed as record keys in feeds/listIndex.ts),
// and a record is parsed from its stretch of the text, unchecked, when a view
// draws it. The native side keeps the same command and event names in its
// command table and publishers; a native test reads this file and compares them.
import { invoke, listen, listenText, type Unlisten } from "./bridge";

// One tracked connection, keys in the native declared order.
export interface Connection {
  id: string;
  proto: string;
  localIp: string;
  localPort: number;
  ip: string;
  port: number;
  hostname: string;
  process: string;
  pid: number;
  icon: string;
  country: string;
  org: string;
  asn: string;
  bytesIn: number;
  bytesOut: number;
  domainAge: string;
  infra: string;
  flags: string[];
  threatScore: number;
  signer: string;
  source: string;
  firstSeen: string;
  lastSeen: string;
  state: string;
  vtStatus: string;
  vtDetections: number;
  vtTotal: number;
  // Why the look-up failed, with vtStatus "error" when known; absent otherwise.
  vtError?: string;
}

// One captured DNS message, oldest first in the log.
export interface DnsEntry {
  id: string;
  timestamp: string;
  domain: string;
  type: string;
  responseIps: string[];
  ip: string;
  ttl: number | null;
  process: string;
  pid: number;
  suspicious: boolean;
}

export interface CaptureAdapter {
  name: string;
  description: string;
}

export interface AppStatus {
  capturing: boolean;
  connectionCount: number;
  dnsLogCount: number;
}

export interface ByteTotals {
  bytesIn: number;
  bytesOut: number;
}

export type VtStatus = "clean" | "suspicious" | "malicious" | "not-found" | "pending" | "error";

export interface ScanResult {
  cached: boolean;
  detections: number;
  // With status "error": why, when known.
  error?: string;
  hash: string;
  status: VtStatus;
  total: number;
}

export interface KeyPresence {
  keyPresent: boolean;
}

export type ExportFormat = "csv" | "json";

// Bands of a connection's threatScore (0 to 100). From SUSPICIOUS_SCORE on a
// connection is a threat: the Threats tab lists it unless its process is
// trusted, and its row and details warn of it. From CRITICAL_SCORE on it is
// critical and drawn in the danger colour. The native side starts its
// reputation look-up from the first (kVtThreatScore) and notifies from the
// second (kNotifyThreatScore).
export const SUSPICIOUS_SCORE = 30;
export const CRITICAL_SCORE = 60;

// The fourteen application commands: arguments and the answer on success.
// A rejection carries the native error text.
export interface Commands {
  get_connections: { args: Record<string, never>; answer: Connection[] };
  get_dns_log: { args: Record<string, never>; answer: DnsEntry[] };
  get_adapters: { args: Record<string, never>; answer: CaptureAdapter[] };
  start_capture: { args: { adapter: string; promisc: boolean }; answer: string };
  stop_capture: { args: Record<string, never>; answer: string };
  get_app_status: { args: Record<string, never>; answer: AppStatus };
  get_bandwidth: { args: Record<string, never>; answer: ByteTotals };
  set_vt_api_key: { args: { key: string }; answer: string };
  get_vt_api_key: { args: Record<string, never>; answer: KeyPresence };
  scan_vt: { args: { pid: number }; answer: ScanResult };
  set_geo_enabled: { args: { enabled: boolean }; answer: null };
  set_notifications_enabled: { args: { enabled: boolean }; answer: null };
  set_trusted_processes: { args: { processes: string[] }; answer: null };
  export_data: { args: { format: ExportFormat }; answer: string };
}

export type CommandName = keyof Commands;

// Every command name, in the native table's order.
export const COMMAND_NAMES = [
  "get_connections",
  "get_dns_log",
  "get_adapters",
  "start_capture",
  "stop_capture",
  "get_app_status",
  "get_bandwidth",
  "set_vt_api_key",
  "get_vt_api_key",
  "scan_vt",
  "set_geo_enabled",
  "set_notifications_enabled",
  "set_trusted_processes",
  "export_data",
] as const satisfies readonly CommandName[];

// Fails to compile when a command of `Commands` is missing from the list above.
const allCommandsListed: [Exclude<CommandName, (typeof COMMAND_NAMES)[number]>] extends [never] ? true : false = true;
void allCommandsListed;

// The native events and their payloads.
export interface Events {
  "connections-updated": Connection[];
  "dns-updated": DnsEntry[];
  "bandwidth-updated": Partial<ByteTotals>;
}

export type EventName = keyof Events;

export const EVENT_NAMES = [
  "connections-updated",
  "dns-updated",
  "bandwidth-updated",
] as const satisfies readonly EventName[];

const allEventsListed: [Exclude<EventName, (typeof EVENT_NAMES)[number]>] extends [never] ? true : false = true;
void allEventsListed;

// Distributes over the union, so each command without arguments stays in it.
type NoArgs<C extends CommandName> = C extends CommandName
  ? Commands[C]["args"] extends Record<string, never>
    ? C
    : never
  : never;

export function call<C extends NoArgs<CommandName>>(command: C): Promise<Commands[C]["answer"]>;
export function call<C extends CommandName>(command: C, args: Commands[C]["args"]): Promise<Commands[C]["answer"]>;
export function call<C extends CommandName>(command: C, args?: Commands[C]["args"]): Promise<Commands[C]["answer"]> {
  return invoke<Commands[C]["answer"]>(command, (args ?? {}) as Record<string, unknown>);
}

export function subscribe<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<Unlisten> {
  return listen<Events[E]>(event, handler);
}

// The same with the payload's JSON text unparsed, for the long lists, which the
// page reads a record at a time.
export function subscribeText<E extends EventName>(
  event: E,
  handler: (payloadJson: string) => void,
): Promise<Unlisten> {
  return listenText(event, handler);
}
