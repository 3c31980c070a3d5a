// Threat flag badges, drawn the same way by the connection rows, the threat list
// and the details overlay. A flag name missing from FLAG_INFO (flagTable.ts) has
// no badge.
import { memo } from "react";
import type { Theme } from "../theme/themes";
import { FLAG_INFO } from "./flagTable";
import "./rows.css";

export interface FlagBadgeProps {
  flag: string;
  theme: Theme;
  // Two hex digits appended to the flag's colour for the fill and the border.
  backgroundAlpha: string;
  borderAlpha: string;
  letterSpacing?: number;
}

export function FlagBadge({ flag, theme, backgroundAlpha, borderAlpha, letterSpacing }: FlagBadgeProps) {
  const info = FLAG_INFO[flag];
  if (!info) return null;
  const colour = theme[info.role];
  return (
    <span
      className="badge"
      style={{
        color: colour,
        background: `${colour}${backgroundAlpha}`,
        border: `1px solid ${colour}${borderAlpha}`,
        letterSpacing,
      }}
    >
      {info.icon} {info.label}
    </span>
  );
}

export interface FlagBadgesProps extends Omit<FlagBadgeProps, "flag"> {
  flags: readonly string[];
}

// All badges of a record in flag order, wrapping, 3 px apart.
export const FlagBadges = memo(function FlagBadges({ flags, ...badge }: FlagBadgesProps) {
  return (
    <div className="badges">
      {flags.map((flag, index) => (
        <FlagBadge key={`${index}-${flag}`} flag={flag} {...badge} />
      ))}
    </div>
  );
});
