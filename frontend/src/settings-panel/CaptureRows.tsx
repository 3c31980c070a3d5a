import { platformTexts } from "../platform/platformTexts";
import type { Theme } from "../theme/themes";
import { AdapterChooser } from "./AdapterChooser";
import { actionButton, panelBox, rowDescription, rowTitle } from "./panelStyles";
import type { useCaptureRows } from "./useCaptureRows";

type CaptureRowsState = ReturnType<typeof useCaptureRows>;

export function AdapterRow({ theme, rows }: { theme: Theme; rows: CaptureRowsState }) {
  const { adapters, selected, capturing, choose } = rows;
  return (
    <div style={panelBox(theme)}>
      <div style={rowTitle(theme)}>Network Adapter</div>
      <AdapterChooser theme={theme} adapters={adapters} selected={selected} disabled={capturing} onChoose={choose} />
    </div>
  );
}

export function CaptureRow({ theme, rows }: { theme: Theme; rows: CaptureRowsState }) {
  const { capturing, message, start, stop } = rows;
  return (
    <div>
      <div
        data-testid="capture-row"
        style={{
          ...panelBox(theme),
          ...(capturing ? { border: `1px solid ${theme.success}50`, background: `${theme.success}08` } : null),
          display: "flex",
          justifyContent: "space-between",
          alignItems: "center",
          gap: 10,
        }}
      >
        <div>
          <div style={rowTitle(theme)}>{platformTexts.captureRowTitle}</div>
          <div style={rowDescription(theme)}>
            {capturing
              ? "Capturing packets — DNS + traffic volume active"
              : "Raw packet interception — enables DNS log + traffic stats"}
          </div>
        </div>
        <button
          type="button"
          onClick={capturing ? stop : start}
          style={actionButton(capturing ? theme.danger : theme.success)}
        >
          {capturing ? "STOP" : "START"}
        </button>
      </div>
      {message !== "" && (
        <div
          data-testid="capture-message"
          style={{
            marginTop: 4,
            padding: "4px 10px",
            borderRadius: 3,
            fontSize: 10,
            color: theme.info,
            background: `${theme.info}10`,
            border: `1px solid ${theme.info}30`,
          }}
        >
          {message}
        </div>
      )}
    </div>
  );
}
