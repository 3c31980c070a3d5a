// The DNS table's columns, the same for its head and every row.
import type { CSSProperties } from "react";
import type { DisplayMode } from "../settings/types";
import "../lists/rows.css";
import type { Theme } from "../theme/themes";

export function dnsColumns(mode: DisplayMode): string[] {
  return mode === "compact" ? ["DOMAIN", "TYPE", "IP"] : ["DOMAIN", "TYPE", "RESOLVED IP", "PROCESS"];
}

// The grid's class (rows.css) and the line below, which follows the theme.
export const dnsGridClass = (mode: DisplayMode): string => (mode === "compact" ? "dns-compact" : "dns-wide");

export const dnsLine = (theme: Theme): CSSProperties => ({ borderBottom: `1px solid ${theme.borderDim}` });
