// State of a list's right-click menu: where it opened, for which record (as it was
// then), and the scan started from it. Each opening gets its own serial so that a
// scan answer reaches only the menu that asked: one closed or replaced meanwhile
// drops it.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { call, type Connection } from "../contract";
import { scanFailureText, scanResultText } from "./menuTexts";

export interface RowMenuState {
  x: number;
  y: number;
  conn: Connection;
  vtScanning: boolean;
  vtResult: string | null;
  serial: number;
}

export interface RowMenu {
  menu: RowMenuState | null;
  openMenu(event: MouseEvent, conn: Connection): void;
  closeMenu(): void;
  scan(from: RowMenuState): void;
}

export function useRowMenu(): RowMenu {
  const [menu, setMenu] = useState<RowMenuState | null>(null);
  const serials = useRef(0);

  const openMenu = useCallback((event: MouseEvent, conn: Connection) => {
    event.preventDefault();
    serials.current += 1;
    setMenu({ x: event.clientX, y: event.clientY, conn, vtScanning: false, vtResult: null, serial: serials.current });
  }, []);

  const closeMenu = useCallback(() => setMenu(null), []);

  const scan = useCallback((started: RowMenuState) => {
    if (started.vtScanning) return;
    const update = (change: Partial<RowMenuState>) =>
      setMenu((now) => (now && now.serial === started.serial ? { ...now, ...change } : now));
    update({ vtScanning: true });
    call("scan_vt", { pid: started.conn.pid }).then(
      (answer) => update({ vtScanning: false, vtResult: scanResultText(answer) }),
      (failure: unknown) => update({ vtScanning: false, vtResult: scanFailureText(failure) }),
    );
  }, []);

  // Any click in the window closes the menu (items that keep it open stop the
  // click), and so does Escape, as it closes every menu.
  const open = menu !== null;
  useEffect(() => {
    if (!open) return;
    const close = () => setMenu(null);
    const closeOnEscape = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    window.addEventListener("click", close);
    window.addEventListener("keydown", closeOnEscape);
    return () => {
      window.removeEventListener("click", close);
      window.removeEventListener("keydown", closeOnEscape);
    };
  }, [open]);

  return { menu, openMenu, closeMenu, scan };
}
