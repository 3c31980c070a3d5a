// Capture adapter choice, shared by the auto-start and the Settings panel.
//
// For the Settings panel's adapter row:
// - sortAdapters(list): real adapters first, virtual last, each group in native order.
// - selectDefaultAdapter(list): the adapter to select when the panel opens; stores
//   a newly picked default under "skd-adapter" at once. "" when the list is empty.
// - readStoredAdapter() / storeAdapter(name): the "skd-adapter" choice itself
//   (store on every pick by the user).
// - isVirtualAdapter(adapter), VIRTUAL_ADAPTER_PATTERNS: the virtual test.
// chooseAdapter(list, stored) is the one choice rule behind both the panel's
// default and the page-load auto-start (autoStartCapture in ./autoStart.ts).
import type { CaptureAdapter } from "../contract";
import { readStored, writeStored } from "../settings/storage";

export const ADAPTER_KEY = "skd-adapter";

// Descriptions of adapters that carry no traffic of the machine's own network.
export const VIRTUAL_ADAPTER_PATTERNS = ["wan miniport", "loopback", "pseudo", "teredo", "isatap", "6to4"] as const;

export function isVirtualAdapter(adapter: Pick<CaptureAdapter, "description">): boolean {
  const description = (adapter.description ?? "").toLowerCase();
  return VIRTUAL_ADAPTER_PATTERNS.some((pattern) => description.includes(pattern));
}

// Stable: each group keeps the order the native side listed it in.
export function sortAdapters(adapters: readonly CaptureAdapter[]): CaptureAdapter[] {
  return [...adapters.filter((a) => !isVirtualAdapter(a)), ...adapters.filter(isVirtualAdapter)];
}

// The stored adapter when it is listed (virtual or not), else the first real
// adapter, else the first of all; undefined for an empty list.
export function chooseAdapter(adapters: readonly CaptureAdapter[], stored: string): CaptureAdapter | undefined {
  return (
    adapters.find((a) => stored !== "" && a.name === stored) ??
    adapters.find((a) => !isVirtualAdapter(a)) ??
    adapters[0]
  );
}

export function readStoredAdapter(): string {
  return readStored(ADAPTER_KEY) ?? "";
}

export function storeAdapter(name: string): void {
  writeStored(ADAPTER_KEY, name);
}

// The Settings panel's selection when it opens: the stored adapter when it is
// listed, else the default, which is stored at once. "" while nothing is listed.
export function selectDefaultAdapter(adapters: readonly CaptureAdapter[]): string {
  const stored = readStoredAdapter();
  const chosen = chooseAdapter(adapters, stored);
  if (!chosen) return stored;
  if (chosen.name !== stored) storeAdapter(chosen.name);
  return chosen.name;
}
