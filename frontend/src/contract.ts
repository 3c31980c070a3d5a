// The contract with the native side: every command with its argument and answer
// types, every event with its payload, and the records with the native JSON keys.
// The page reaches the native side only through `call`, `subscribe` and
// `subscribeText`, so a misspelt command or event name fails to compile. The two
// long lists stay the event text they arrive as: feeds/recordScan.ts walks it for
// the few keys the list index reads (typed as record keys in feeds/listIndex.ts),
// and a record is parsed from its stretch of the text, unchecked, when a view
// draws it. The native side holds the same commands in its command rows
// (src/commands/command_rows.h) and the same event names in its publishers; a
// native test reads this file and compares them.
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
// reputation look-up from the first (kSuspiciousScore) and notifies from the
// second (kCriticalScore), both in src/analysis/threat.h; a native test
// compares them with these.
export const SUSPICIOUS_SCORE = 30;
export const CRITICAL_SCORE = 60;

// The kinds of a command's arguments, named as the native decoders name them,
// and the values they take here. An optional argument may be left out.
interface ArgumentKinds {
  text: string;
  boolean: boolean;
  optionalBoolean: boolean;
  unsigned32: number;
  textList: string[];
}
type ArgumentKind = keyof ArgumentKinds;
type ValueOf<Kind> = Kind extends ArgumentKind ? ArgumentKinds[Kind] : never;

// The kind of a command's answer on success, with the type of its value
// (`value` is never set: it only carries the type).
type AnswerKind = "none" | "text" | "object" | "list";
interface Answer<Kind extends AnswerKind, T> {
  kind: Kind;
  value?: T;
}
const none = (): Answer<"none", null> => ({ kind: "none" });
const text = (): Answer<"text", string> => ({ kind: "text" });
const object = <T>(): Answer<"object", T> => ({ kind: "object" });
const list = <T>(): Answer<"list", T[]> => ({ kind: "list" });

// Where the native side runs a command: at once on the window's thread, or on
// the waiting queue, behind the waiting commands sent before it (those that
// wait on the network, a child program or files).
type CommandQueue = "window" | "waiting";

interface CommandEntry {
  queue: CommandQueue;
  args: Readonly<Record<string, ArgumentKind>>;
  answer: Answer<AnswerKind, unknown>;
}

// The fourteen application commands, in the native rows' order: queue, argument
// keys and kinds, and the answer on success. A rejection carries the native
// error text.
export const COMMANDS = {
  get_connections: { queue: "window", args: {}, answer: list<Connection>() },
  get_dns_log: { queue: "window", args: {}, answer: list<DnsEntry>() },
  get_adapters: { queue: "window", args: {}, answer: list<CaptureAdapter>() },
  start_capture: { queue: "waiting", args: { adapter: "text", promisc: "optionalBoolean" }, answer: text() },
  stop_capture: { queue: "window", args: {}, answer: text() },
  get_app_status: { queue: "window", args: {}, answer: object<AppStatus>() },
  get_bandwidth: { queue: "window", args: {}, answer: object<ByteTotals>() },
  set_vt_api_key: { queue: "waiting", args: { key: "text" }, answer: text() },
  get_vt_api_key: { queue: "window", args: {}, answer: object<KeyPresence>() },
  scan_vt: { queue: "waiting", args: { pid: "unsigned32" }, answer: object<ScanResult>() },
  set_geo_enabled: { queue: "window", args: { enabled: "boolean" }, answer: none() },
  set_notifications_enabled: { queue: "window", args: { enabled: "boolean" }, answer: none() },
  set_trusted_processes: { queue: "window", args: { processes: "textList" }, answer: none() },
  export_data: { queue: "waiting", args: { format: "text" }, answer: text() },
} as const satisfies Record<string, CommandEntry>;

export type CommandName = keyof typeof COMMANDS;
type ArgumentsOf<C extends CommandName> = (typeof COMMANDS)[C]["args"];
type OptionalKeys<A> = { [K in keyof A]: A[K] extends "optionalBoolean" ? K : never }[keyof A];

// A command's argument object: the optional kinds' keys may be left out.
export type CommandArgs<C extends CommandName> = {
  -readonly [K in Exclude<keyof ArgumentsOf<C>, OptionalKeys<ArgumentsOf<C>>>]: ValueOf<ArgumentsOf<C>[K]>;
} & {
  -readonly [K in OptionalKeys<ArgumentsOf<C>>]?: ValueOf<ArgumentsOf<C>[K]>;
};

export type CommandAnswer<C extends CommandName> =
  (typeof COMMANDS)[C]["answer"] extends Answer<AnswerKind, infer T> ? T : never;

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
type NoArgs<C extends CommandName> = C extends CommandName ? (keyof ArgumentsOf<C> extends never ? C : never) : never;

export function call<C extends NoArgs<CommandName>>(command: C): Promise<CommandAnswer<C>>;
export function call<C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandAnswer<C>>;
export function call<C extends CommandName>(command: C, args?: CommandArgs<C>): Promise<CommandAnswer<C>> {
  return invoke<CommandAnswer<C>>(command, (args ?? {}) as Record<string, unknown>);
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
