// The right-click menu of the connection and threat lists. It opens with its
// corner at the pointer, on the side of the pointer where it fits: near the
// bottom it opens upwards, near the right edge leftwards, so it stays inside
// the window with every item reachable.
import { useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { useHover } from "./useHover";
import type { Connection } from "../contract";
import type { Theme } from "../theme/themes";
import { opaque } from "../theme/tint";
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

interface Size {
  width: number;
  height: number;
}

// Where a menu of this size opens for a pointer at (x, y) in a view of this
// size: its top-left corner at the pointer when it fits there, else flipped to
// the other side of the pointer on the axis where it does not fit, and held
// inside the view when it fits neither way.
export function menuPlace(x: number, y: number, menu: Size, view: Size): { left: number; top: number } {
  const along = (at: number, size: number, room: number) => {
    const start = at + size <= room ? at : at - size;
    return Math.max(0, Math.min(start, room - size));
  };
  return { left: along(x, menu.width, view.width), top: along(y, menu.height, view.height) };
}

// Places the box for a pointer at (x, y); measured again when its content (and
// so its size) changes.
function usePlace(x: number, y: number, content: string) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    if (!box) return;
    const next = menuPlace(x, y, box, { width: window.innerWidth, height: window.innerHeight });
    if (next.left !== place.left || next.top !== place.top) setPlace(next);
  }, [x, y, content, place.left, place.top]);
  return { ref, place };
}

// The pointer rests on a corner of the menu, where the rounded corner (or, when
// the menu opened upwards, the menu's edge) leaves the pixel under it to the row
// below: the row would stay hovered and its cut text's tooltip would cover the
// first item. A transparent margin around the menu takes that pixel; a click on
// it is a click off the items and closes the menu.
const POINTER_MARGIN = 8;

export function RowMenu(props: RowMenuProps) {
  const { menu, theme } = props;
  const items = menuItems(props);
  const { ref, place } = usePlace(menu.x, menu.y, items.map((item) => item.label).join("\n"));
  return (
    <div
      ref={ref}
      role="menu"
      style={{
        position: "fixed",
        left: place.left,
        top: place.top,
        zIndex: 100,
        // Opaque: the rows' texts beneath never show through the items.
        background: opaque(theme.surface),
        border: `1px solid ${theme.border}`,
        borderRadius: 4,
        boxShadow: "0 4px 16px rgba(0,0,0,0.4)",
        minWidth: 180,
        padding: "4px 0",
      }}
    >
      <div aria-hidden style={{ position: "absolute", inset: -POINTER_MARGIN, zIndex: -1 }} />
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
