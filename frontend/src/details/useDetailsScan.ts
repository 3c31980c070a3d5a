import { useState } from "react";
import { call, type Connection } from "../contract";
import type { Reputation } from "./detailsText";

interface ScanState {
  conn: Connection;
  scanning: boolean;
  result: Reputation | null;
}

// The overlay's own scan of one record. The state is tagged with the record it
// was started for, so a new selection starts afresh and an answer for a record
// no longer shown is never drawn; after the overlay closed it goes nowhere.
export function useDetailsScan(conn: Connection) {
  const [state, setState] = useState<ScanState>({ conn, scanning: false, result: null });
  const current = state.conn === conn ? state : { conn, scanning: false, result: null };

  function scan() {
    if (current.scanning) return;
    setState({ ...current, scanning: true });
    call("scan_vt", { pid: conn.pid })
      .then(
        ({ status, detections, total, error }): Reputation => ({ status, detections, total, error }),
        (reason: unknown): Reputation => ({
          status: typeof reason === "string" ? reason : "error",
          detections: 0,
          total: 0,
        }),
      )
      .then((result) => setState((latest) => (latest.conn === conn ? { conn, scanning: false, result } : latest)));
  }

  return { scanning: current.scanning, result: current.result, scan };
}
