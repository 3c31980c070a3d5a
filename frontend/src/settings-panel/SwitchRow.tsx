import type { ReactNode } from "react";
import type { Theme } from "../theme/themes";
import { panelBox, rowDescription, rowTitle } from "./panelStyles";

interface SwitchRowProps {
  theme: Theme;
  title: string;
  description: ReactNode;
  on: boolean;
  onColour: string;
  // Absent for the rows that are always on: a click there does nothing.
  onToggle?(): void;
  // Rows with a long privacy text: tinted in the on colour while on, text top-aligned.
  tintWhenOn?: boolean;
}

export function SwitchRow({ theme, title, description, on, onColour, onToggle, tintWhenOn = false }: SwitchRowProps) {
  const tinted = tintWhenOn && on;
  return (
    <div
      role="switch"
      aria-checked={on}
      onClick={onToggle}
      style={{
        ...panelBox(theme),
        ...(tinted ? { border: `1px solid ${onColour}50`, background: `${onColour}08` } : null),
        display: "flex",
        justifyContent: "space-between",
        alignItems: tintWhenOn ? "flex-start" : "center",
        gap: 10,
        cursor: "pointer",
      }}
    >
      <div>
        <div style={rowTitle(theme)}>{title}</div>
        <div style={{ ...rowDescription(theme), ...(tintWhenOn ? { lineHeight: 1.4, marginTop: 2 } : null) }}>
          {description}
        </div>
      </div>
      <Switch theme={theme} on={on} onColour={onColour} />
    </div>
  );
}

function Switch({ theme, on, onColour }: { theme: Theme; on: boolean; onColour: string }) {
  return (
    <div
      style={{
        position: "relative",
        flexShrink: 0,
        width: 32,
        height: 16,
        borderRadius: 8,
        background: on ? `${onColour}30` : `${theme.text}10`,
        border: `1px solid ${on ? `${onColour}50` : theme.textDim}`,
        transition: "all 0.2s",
      }}
    >
      <div
        style={{
          position: "absolute",
          top: 2,
          left: on ? 18 : 3,
          width: 10,
          height: 10,
          borderRadius: "50%",
          background: on ? onColour : theme.textDim,
          boxShadow: on ? `0 0 6px ${onColour}` : "none",
          transition: "all 0.2s",
        }}
      />
    </div>
  );
}
