import type { Theme } from "../theme/themes";

export type TabId = "connections" | "threats" | "dns";

export interface TabBarProps {
  theme: Theme;
  tab: TabId;
  threatCount: number;
  onSelectTab(tab: TabId): void;
}

function tabLabel(tab: TabId, threatCount: number): string {
  if (tab === "connections") return "⬡ CONNECTIONS";
  if (tab === "dns") return "◈ DNS";
  return threatCount > 0 ? `⚠ THREATS (${threatCount})` : "⚠ THREATS";
}

const TABS: TabId[] = ["connections", "threats", "dns"];

// Three equal tabs; the threats tab turns red while there are threats.
export function TabBar({ theme, tab, threatCount, onSelectTab }: TabBarProps) {
  return (
    <div style={{ display: "flex", borderBottom: `1px solid ${theme.borderDim}` }}>
      {TABS.map((id) => {
        const selected = id === tab;
        const alarmed = id === "threats" && threatCount > 0;
        const selectedColor = alarmed ? theme.danger : theme.primary;
        const color = selected ? selectedColor : alarmed ? `${theme.danger}88` : theme.textDim;
        return (
          <button
            key={id}
            onClick={() => onSelectTab(id)}
            style={{
              flex: 1,
              fontWeight: 700,
              fontSize: 11,
              letterSpacing: 2,
              padding: "6px 0",
              border: "none",
              borderBottom: `2px solid ${selected ? selectedColor : "transparent"}`,
              background: selected ? theme.primaryGhost : "transparent",
              color,
            }}
          >
            {tabLabel(id, threatCount)}
          </button>
        );
      })}
    </div>
  );
}
