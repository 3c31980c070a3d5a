import { useEffect, useState } from "react";
import { readStoredAdapter, selectDefaultAdapter, sortAdapters, storeAdapter } from "../capture/adapters";
import { call, type CaptureAdapter } from "../contract";
import { failureText, useTimedMessage } from "./useTimedMessage";

const CAPTURE_MESSAGE_MS = 3000;
// How often the capture state is asked again while the panel is open: a capture
// can end by itself (its adapter gone) or be started elsewhere (the auto-start).
export const CAPTURE_STATUS_MS = 2000;

// The adapter and capture rows' state: the adapters read when the panel opens,
// the capture state asked then and every CAPTURE_STATUS_MS, and changed at once
// by this panel's own START and STOP.
export function useCaptureRows(promiscEnabled: boolean) {
  const [adapters, setAdapters] = useState<CaptureAdapter[]>([]);
  const [selected, setSelected] = useState(readStoredAdapter);
  const [capturing, setCapturing] = useState(false);
  const [message, showMessage] = useTimedMessage(CAPTURE_MESSAGE_MS);

  useEffect(() => {
    let open = true;
    call("get_adapters").then(
      (listed) => {
        if (!open) return;
        setAdapters(sortAdapters(listed));
        setSelected(selectDefaultAdapter(listed));
      },
      (error: unknown) => console.error("Failed to get adapters:", error),
    );
    const readStatus = () =>
      call("get_app_status").then(
        (status) => {
          if (open) setCapturing(status.capturing);
        },
        () => {},
      );
    void readStatus();
    const timer = setInterval(() => void readStatus(), CAPTURE_STATUS_MS);
    return () => {
      open = false;
      clearInterval(timer);
    };
  }, []);

  function choose(name: string) {
    setSelected(name);
    storeAdapter(name);
  }

  function start() {
    if (selected === "") return;
    call("start_capture", { adapter: selected, promisc: promiscEnabled }).then(
      (answer) => {
        setCapturing(true);
        showMessage(answer);
      },
      (reason: unknown) => showMessage(failureText(reason, "Failed to start capture"), false),
    );
  }

  function stop() {
    call("stop_capture").then(
      (answer) => {
        setCapturing(false);
        showMessage(answer);
      },
      (reason: unknown) => showMessage(failureText(reason, "Failed to stop capture"), false),
    );
  }

  return { adapters, selected, capturing, message, choose, start, stop };
}
