// Starts a capture when the page loads, on the best adapter it can choose,
// unless one already runs. Once per page load; failures go to the console only.
import { call } from "../contract";
import { SETTING_KEYS } from "../settings/rules";
import { readStored } from "../settings/storage";
import { chooseAdapter, readStoredAdapter, storeAdapter } from "./adapters";

let begun = false;

export async function autoStartCapture(): Promise<void> {
  if (begun) return;
  begun = true;
  try {
    const status = await call("get_app_status");
    if (status.capturing) return;
    const adapters = await call("get_adapters");
    const adapter = chooseAdapter(adapters, readStoredAdapter());
    if (!adapter) return;
    await call("start_capture", { adapter: adapter.name, promisc: readStored(SETTING_KEYS.promiscEnabled) === "true" });
    storeAdapter(adapter.name);
  } catch (error) {
    console.warn("Auto-start capture failed:", error);
  }
}
