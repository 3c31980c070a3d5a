import { useEffect, useState } from "react";
import { call } from "../contract";
import type { Theme } from "../theme/themes";
import { DISABLED, actionButton, messageLine, rowDescription, rowTitle } from "./panelStyles";
import { FILE_REPUTATION_HOST } from "./serviceHosts";
import { failureText, useTimedMessage } from "./useTimedMessage";

const KEY_MESSAGE_MS = 3000;

// The file-reputation key: typed here and handed to the native side, never read
// back. The panel only learns whether a key is stored.
export function KeyBox({ theme }: { theme: Theme }) {
  const [keyPresent, setKeyPresent] = useState(false);
  const [typed, setTyped] = useState("");
  const [message, showMessage] = useTimedMessage(KEY_MESSAGE_MS);

  useEffect(() => {
    let open = true;
    call("get_vt_api_key").then(
      (answer) => {
        if (open) setKeyPresent(answer.keyPresent === true);
      },
      () => {},
    );
    return () => {
      open = false;
    };
  }, []);

  function send(key: string, present: boolean, done: string, failed: string) {
    call("set_vt_api_key", { key }).then(
      () => {
        setKeyPresent(present);
        setTyped("");
        showMessage(done);
      },
      (reason: unknown) => showMessage(failureText(reason, failed)),
    );
  }

  const canSave = typed !== "";
  const canClear = keyPresent;
  return (
    <div
      style={{
        padding: "7px 10px",
        borderRadius: 3,
        border: `1px solid ${keyPresent ? `${theme.success}50` : theme.borderDim}`,
        background: keyPresent ? `${theme.success}08` : theme.primaryGhost,
      }}
    >
      <div style={rowTitle(theme)}>VirusTotal Auto-Scan</div>
      <div style={rowDescription(theme)}>
        Auto-scans threat-flagged processes against 70+ AV engines (free API key from {FILE_REPUTATION_HOST}).{" "}
        {keyPresent ? (
          <b style={{ color: theme.success }}>Key saved.</b>
        ) : (
          <span style={{ color: theme.textDim }}>No key.</span>
        )}
      </div>
      <div style={{ display: "flex", gap: 4, marginTop: 6 }}>
        <input
          type="password"
          aria-label="VirusTotal API key"
          autoComplete="off"
          value={typed}
          placeholder={keyPresent ? "********  (saved — type to replace)" : "Paste VT API key..."}
          onChange={(event) => setTyped(event.currentTarget.value)}
          style={{
            flex: 1,
            minWidth: 0,
            background: theme.bg,
            color: theme.text,
            border: `1px solid ${theme.borderDim}`,
            fontSize: 10,
            outline: "none",
            padding: "4px 6px",
          }}
        />
        <button
          type="button"
          disabled={!canSave}
          onClick={() => send(typed, true, "Key saved", "Failed to save")}
          style={{ ...actionButton(theme.success), ...(canSave ? null : DISABLED) }}
        >
          SAVE
        </button>
        <button
          type="button"
          disabled={!canClear}
          title="Remove the saved VirusTotal API key"
          onClick={() => send("", false, "Key cleared", "Failed to clear")}
          style={{ ...actionButton(theme.danger), ...(canClear ? null : DISABLED) }}
        >
          CLEAR
        </button>
      </div>
      {message !== "" && (
        <div data-testid="key-message" style={messageLine(theme.success)}>
          {message}
        </div>
      )}
    </div>
  );
}
