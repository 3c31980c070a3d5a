// The right-click menu of the connection and threat lists. It opens with its
// corner at the pointer and is moved back inside the window when it would
// overflow an edge, so every item stays reachable near the bottom or right.
import { useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { useHover } from "./useHover";
import type { Connection } from "../contract";
import type { Theme } from "../theme/themes";
import { clipboardText, copyIpText, offersHostnameCopy, scanItemText, trustItemText } from "./menuTexts";
import type { RowMenuState } from "./useRowMenu";

export interface RowMenuProps {
  menu: RowMenuState;
  theme: Theme;
  trusted: boolean;
  // The threat list offers no host-name copy.
  hostnameItem: boolean;
  onTrustProcess(process: string): void;
  onSelectConn(connection: Connection): void;
  onScan(from: RowMenuState): void;
}

// The clipboard write is not awaited; a refusal changes nothing.
function copyText(text: string): void {
  try {
    navigator.clipboard?.writeText(clipboardText(text)).catch(() => undefined);
  } catch {
    // No clipboard in this page: nothing to copy to.
  }
}

interface Item {
  id: string;
  label: string;
  action(): void;
  keepsMenuOpen?: boolean;
}

function menuItems(props: RowMenuProps): Item[] {
  const { menu, trusted, hostnameItem, onTrustProcess, onSelectConn, onScan } = props;
  const conn = menu.conn;
  const items: Item[] = [
    { id: "trust", label: trustItemText(conn.process, trusted), action: () => onTrustProcess(conn.process) },
    {
      id: "scan",
      label: scanItemText(menu.vtScanning, menu.vtResult),
      action: () => onScan(menu),
      keepsMenuOpen: true,
    },
    { id: "ip", label: copyIpText(conn), action: () => copyText(conn.ip) },
  ];
  if (hostnameItem && offersHostnameCopy(conn)) {
    items.push({ id: "hostname", label: "\u{1F4CB} Copy hostname", action: () => copyText(conn.hostname) });
  }
  items.push({ id: "details", label: "\u{1F50D} View details", action: () => onSelectConn(conn) });
  return items;
}

// Keeps a box whose corner is at (x, y) inside the window; measured again when
// its content (and so its size) changes.
function useInsideWindow(x: number, y: number, content: string) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    if (!box) return;
    const left = Math.max(0, Math.min(x, window.innerWidth - box.width));
    const top = Math.max(0, Math.min(y, window.innerHeight - box.height));
    if (left !== place.left || top !== place.top) setPlace({ left, top });
  }, [x, y, content, place.left, place.top]);
  return { ref, place };
}

export function RowMenu(props: RowMenuProps) {
  const { menu, theme } = props;
  const items = menuItems(props);
  const { ref, place } = useInsideWindow(menu.x, menu.y, items.map((item) => item.label).join("\n"));
  return (
    <div
      ref={ref}
      role="menu"
      style={{
        position: "fixed",
        left: place.left,
        top: place.top,
        zIndex: 100,
        background: theme.surface,
        border: `1px solid ${theme.border}`,
        borderRadius: 4,
        boxShadow: "0 4px 16px rgba(0,0,0,0.4)",
        minWidth: 180,
        padding: "4px 0",
      }}
    >
      {items.map((item) => (
        <MenuItem key={item.id} item={item} theme={theme} />
      ))}
    </div>
  );
}

function MenuItem({ item, theme }: { item: Item; theme: Theme }) {
  const { hovered, hoverHandlers } = useHover();
  const onClick = (event: MouseEvent) => {
    if (item.keepsMenuOpen) event.stopPropagation();
    item.action();
  };
  return (
    <div
      role="menuitem"
      onClick={onClick}
      {...hoverHandlers}
      style={{
        fontSize: 11,
        color: theme.text,
        padding: "6px 12px",
        whiteSpace: "nowrap",
        background: hovered ? theme.primaryGhost : "transparent",
      }}
    >
      {item.label}
    </div>
  );
}
