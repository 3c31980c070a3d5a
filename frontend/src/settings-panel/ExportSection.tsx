import { useState } from "react";
import { call, type ExportFormat } from "../contract";
import type { Theme } from "../theme/themes";
import { actionButton, messageLine, panelBox, rowDescription, rowTitle } from "./panelStyles";
import { failureText, useTimedMessage } from "./useTimedMessage";

const EXPORT_MESSAGE_MS = 6000;
const FORMATS: readonly ExportFormat[] = ["csv", "json"];

export function ExportSection({ theme }: { theme: Theme }) {
  const [message, showMessage] = useTimedMessage(EXPORT_MESSAGE_MS);
  // A failed export reads as one: its sentence in the danger colour, not in the
  // green of a written file.
  const [failed, setFailed] = useState(false);

  function exportAs(format: ExportFormat) {
    call("export_data", { format }).then(
      (answer) => {
        setFailed(false);
        showMessage(answer);
      },
      (reason: unknown) => {
        setFailed(true);
        showMessage(failureText(reason, "Export failed"));
      },
    );
  }

  return (
    <div style={panelBox(theme)}>
      <div style={rowTitle(theme)}>Save a snapshot</div>
      <div style={rowDescription(theme)}>Writes the current connection table and DNS log to your Downloads folder.</div>
      <div style={{ display: "flex", gap: 4, marginTop: 6 }}>
        {FORMATS.map((format) => (
          <button
            key={format}
            type="button"
            onClick={() => exportAs(format)}
            style={actionButton(theme.primary, "4px 12px")}
          >
            {format.toUpperCase()}
          </button>
        ))}
      </div>
      {message !== "" && (
        <div data-testid="export-message" style={messageLine(failed ? theme.danger : theme.success)}>
          {message}
        </div>
      )}
    </div>
  );
}
