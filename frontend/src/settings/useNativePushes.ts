// The three settings the native side acts on, sent at page start and on every
// change. A refusal is a console warning only: the page keeps the user's choice
// and the next change sends the whole value again.
import { useEffect } from "react";
import { call } from "../contract";

function warnOnFailure(command: string, sent: Promise<unknown>): void {
  sent.catch((error) => console.warn(`${command} failed:`, error));
}

export function useNativePushes(geoEnabled: boolean, notifications: boolean, trusted: ReadonlySet<string>): void {
  useEffect(() => warnOnFailure("set_geo_enabled", call("set_geo_enabled", { enabled: geoEnabled })), [geoEnabled]);
  useEffect(
    () => warnOnFailure("set_notifications_enabled", call("set_notifications_enabled", { enabled: notifications })),
    [notifications],
  );
  useEffect(
    () => warnOnFailure("set_trusted_processes", call("set_trusted_processes", { processes: [...trusted] })),
    [trusted],
  );
}
