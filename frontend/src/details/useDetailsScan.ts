import { useEffect, useRef, useState } from "react";
import { call, type Connection } from "../contract";
import type { Reputation } from "./detailsText";

interface ScanState {
  conn: Connection;
  scanning: boolean;
  result: Reputation | null;
}

// The overlay's own scan of one record. The state belongs to the record it was
// started for: a new selection starts afresh, and an answer that arrives after
// the overlay closed or moved to another record is dropped.
export function useDetailsScan(conn: Connection) {
  const [state, setState] = useState<ScanState>({ conn, scanning: false, result: null });
  const shown = useRef<Connection | null>(conn);
  useEffect(() => {
    shown.current = conn;
    return () => {
      shown.current = null;
    };
  }, [conn]);

  const current = state.conn === conn ? state : { conn, scanning: false, result: null };

  function scan() {
    if (current.scanning) return;
    setState({ ...current, scanning: true });
    call("scan_vt", { pid: conn.pid })
      .then(
        ({ status, detections, total }): Reputation => ({ status, detections, total }),
        (reason: unknown): Reputation => ({
          status: typeof reason === "string" ? reason : "error",
          detections: 0,
          total: 0,
        }),
      )
      .then((result) => {
        if (shown.current === conn) setState({ conn, scanning: false, result });
      });
  }

  return { scanning: current.scanning, result: current.result, scan };
}
