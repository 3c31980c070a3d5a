import type { CSSProperties } from "react";
import { SUSPICIOUS_SCORE, type Connection } from "../contract";
import { bandOf } from "../lists/scoreBand";
import type { Theme } from "../theme/themes";
import { overlayHeadStyle } from "./overlayStyle";

interface DetailsHeadProps {
  conn: Connection;
  score: number;
  theme: Theme;
  trusted: boolean;
  scanning: boolean;
  onScan(): void;
  onTrust(): void;
  onClose(): void;
}

const BUTTON: CSSProperties = {
  fontSize: 9,
  fontWeight: 700,
  padding: "4px 8px",
  borderRadius: 2,
  cursor: "pointer",
};

export function DetailsHead({ conn, score, theme, trusted, scanning, onScan, onTrust, onClose }: DetailsHeadProps) {
  return (
    <div
      style={{
        ...overlayHeadStyle(theme),
        background: bandOf(score) === "CRIT" ? `${theme.danger}08` : theme.primaryGhost,
      }}
    >
      <div style={{ minWidth: 0 }}>
        <div
          style={{
            display: "flex",
            alignItems: "center",
            gap: 6,
            fontSize: 13,
            fontWeight: 700,
            // Not the band's colour: from the threat line on, the name warns in
            // danger, as an alert row's name does.
            color: score >= SUSPICIOUS_SCORE ? theme.danger : theme.textBright,
          }}
        >
          <span style={{ fontSize: 16 }}>{conn.icon}</span>
          <span>{conn.process}</span>
          <span style={{ fontSize: 11, fontWeight: 400, color: theme.textDim }}>PID {conn.pid}</span>
        </div>
        <div style={{ fontSize: 10, color: theme.textDim, marginTop: 2 }}>
          → {conn.ip}:{conn.port}
        </div>
      </div>
      <div style={{ display: "flex", gap: 4 }}>
        <button
          type="button"
          disabled={scanning}
          onClick={onScan}
          style={{
            ...BUTTON,
            color: theme.info,
            background: theme.primaryGhost,
            border: `1px solid ${theme.info}40`,
            ...(scanning ? { cursor: "wait", opacity: 0.6 } : null),
          }}
        >
          {scanning ? "⏳ SCANNING" : "🛡 SCAN VT"}
        </button>
        <button
          type="button"
          onClick={onTrust}
          style={{
            ...BUTTON,
            ...(trusted
              ? { color: theme.success, background: `${theme.success}15`, border: `1px solid ${theme.success}40` }
              : { color: theme.textDim, background: theme.primaryGhost, border: `1px solid ${theme.border}` }),
          }}
        >
          {trusted ? "✔ TRUSTED" : "✔ TRUST"}
        </button>
        <button
          type="button"
          onClick={onClose}
          style={{
            ...BUTTON,
            fontSize: 10,
            padding: "4px 10px",
            color: theme.primary,
            background: theme.primaryGhost,
            border: `1px solid ${theme.border}`,
          }}
        >
          ✕
        </button>
      </div>
    </div>
  );
}
