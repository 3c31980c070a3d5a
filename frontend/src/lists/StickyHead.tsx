// The bar that stays at the top of a scrolling list.
import type { CSSProperties, ReactNode } from "react";
import type { Theme } from "../theme/themes";

interface StickyHeadProps {
  theme: Theme;
  className?: string;
  style?: CSSProperties;
  children: ReactNode;
}

export function StickyHead({ theme, className, style, children }: StickyHeadProps) {
  return (
    <div
      className={className}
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
