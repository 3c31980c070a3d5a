// The bar that stays at the top of a scrolling list.
import type { CSSProperties, ReactNode } from "react";
import type { Theme } from "../theme/themes";

export function StickyHead({ theme, style, children }: { theme: Theme; style?: CSSProperties; children: ReactNode }) {
  return (
    <div
      style={{
        position: "sticky",
        top: 0,
        zIndex: 3,
        background: theme.surface,
        padding: "5px 14px",
        borderBottom: `1px solid ${theme.borderDim}`,
        ...style,
      }}
    >
      {children}
    </div>
  );
}
