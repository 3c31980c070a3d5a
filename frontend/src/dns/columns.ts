// The DNS table's columns, the same for its head and every row.
import type { CSSProperties } from "react";
import type { DisplayMode } from "../settings/types";
import type { Theme } from "../theme/themes";

export function dnsColumns(mode: DisplayMode): string[] {
  return mode === "compact" ? ["DOMAIN", "TYPE", "IP"] : ["DOMAIN", "TYPE", "RESOLVED IP", "PROCESS"];
}

export function dnsGrid(mode: DisplayMode, theme: Theme): CSSProperties {
  return {
    display: "grid",
    gridTemplateColumns: mode === "compact" ? "1fr 36px 90px" : "1fr 44px 110px 100px",
    gap: 6,
    padding: "5px 14px",
    borderBottom: `1px solid ${theme.borderDim}`,
  };
}
