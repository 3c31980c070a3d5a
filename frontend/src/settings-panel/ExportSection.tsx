import { call, type ExportFormat } from "../contract";
import type { Theme } from "../theme/themes";
import { actionButton, messageLine, panelBox, rowDescription, rowTitle } from "./panelStyles";
import { failureText, useTimedMessage } from "./useTimedMessage";

const EXPORT_MESSAGE_MS = 6000;
const FORMATS: readonly ExportFormat[] = ["csv", "json"];

export function ExportSection({ theme }: { theme: Theme }) {
  const [message, showMessage] = useTimedMessage(EXPORT_MESSAGE_MS);

  function exportAs(format: ExportFormat) {
    call("export_data", { format }).then(
      (answer) => showMessage(answer),
      (reason: unknown) => showMessage(failureText(reason, "Export failed")),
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
        <div data-testid="export-message" style={messageLine(theme.success)}>
          {message}
        </div>
      )}
    </div>
  );
}
