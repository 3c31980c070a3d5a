import { useId, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import type { CaptureAdapter } from "../contract";
import type { Theme } from "../theme/themes";
import { opaque } from "../theme/tint";

const LOADING = "Loading adapters...";

interface AdapterChooserProps {
  theme: Theme;
  adapters: CaptureAdapter[];
  selected: string;
  disabled: boolean;
  onChoose(name: string): void;
}

const label = (adapter: CaptureAdapter) => adapter.description || adapter.name;

// The adapter list drawn by the page in the theme's colours (the web view's
// own select control ignores them): a combobox button that opens a listbox.
// Pointer: click to open, click an option to choose. Keyboard: Enter, Space or
// the arrows open it; the arrows, Home and End move; Enter or Space chooses;
// Escape or Tab closes it unchanged.
export function AdapterChooser({ theme, adapters, selected, disabled, onChoose }: AdapterChooserProps) {
  const listId = useId();
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const button = useRef<HTMLButtonElement>(null);
  const current = adapters.find((a) => a.name === selected);
  const shown = adapters.length === 0 ? LOADING : current ? label(current) : "";

  const openAt = (index: number) => {
    if (disabled || adapters.length === 0) return;
    setActive(Math.max(0, Math.min(adapters.length - 1, index)));
    setOpen(true);
  };
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const choose = (index: number) => {
    const adapter = adapters[index];
    if (adapter) onChoose(adapter.name);
    close();
  };
  const selectedIndex = Math.max(
    0,
    adapters.findIndex((a) => a.name === selected),
  );

  const onKeyDown = (event: KeyboardEvent) => {
    if (!open) {
      if (["Enter", " ", "ArrowDown", "ArrowUp"].includes(event.key)) {
        event.preventDefault();
        openAt(selectedIndex);
      }
      return;
    }
    const moves: Record<string, number> = {
      ArrowDown: active + 1,
      ArrowUp: active - 1,
      Home: 0,
      End: adapters.length - 1,
    };
    if (event.key in moves) {
      event.preventDefault();
      setActive(Math.max(0, Math.min(adapters.length - 1, moves[event.key])));
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      choose(active);
    } else if (event.key === "Escape") {
      event.preventDefault();
      close();
    } else if (event.key === "Tab") {
      setOpen(false);
    }
  };

  const surface = opaque(theme.surface);
  const box: CSSProperties = {
    width: "100%",
    boxSizing: "border-box",
    padding: "4px 6px",
    fontSize: 10,
    fontFamily: "inherit",
    textAlign: "left",
    background: surface,
    color: theme.text,
    border: `1px solid ${theme.border}`,
    outline: "none",
    overflow: "hidden",
    textOverflow: "ellipsis",
    whiteSpace: "nowrap",
  };
  return (
    <div style={{ position: "relative", marginTop: 6 }} onKeyDown={onKeyDown}>
      <button
        ref={button}
        type="button"
        role="combobox"
        aria-label="Network Adapter"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={open ? `${listId}-${active}` : undefined}
        disabled={disabled}
        title={shown}
        onClick={() => (open ? close() : openAt(selectedIndex))}
        onBlur={(event) => {
          if (!event.currentTarget.parentElement?.contains(event.relatedTarget as Node | null)) setOpen(false);
        }}
        style={{
          ...box,
          display: "flex",
          justifyContent: "space-between",
          gap: 6,
          ...(disabled ? { opacity: 0.6, cursor: "not-allowed" } : { cursor: "pointer" }),
        }}
      >
        <span style={{ minWidth: 0, overflow: "hidden", textOverflow: "ellipsis" }}>{shown}</span>
        <span aria-hidden="true" style={{ color: theme.primary }}>
          {open ? "▴" : "▾"}
        </span>
      </button>
      {open && (
        <ul
          id={listId}
          role="listbox"
          aria-label="Network Adapter"
          style={{
            position: "absolute",
            zIndex: 20,
            left: 0,
            right: 0,
            margin: 0,
            padding: 0,
            listStyle: "none",
            maxHeight: 160,
            overflowY: "auto",
            background: surface,
            border: `1px solid ${theme.border}`,
            boxShadow: `0 4px 12px ${theme.glow}`,
          }}
        >
          {adapters.map((adapter, index) => {
            const isActive = index === active;
            return (
              <li
                key={adapter.name}
                id={`${listId}-${index}`}
                role="option"
                aria-selected={adapter.name === selected}
                title={label(adapter)}
                onMouseDown={(event) => event.preventDefault()}
                onMouseEnter={() => setActive(index)}
                onClick={() => choose(index)}
                style={{
                  ...box,
                  border: "none",
                  borderLeft: `2px solid ${isActive ? theme.primary : "transparent"}`,
                  color: isActive ? theme.primary : theme.text,
                  fontWeight: adapter.name === selected ? 700 : 400,
                  cursor: "pointer",
                }}
              >
                {label(adapter)}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
