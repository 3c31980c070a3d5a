// Threat flag badges, drawn the same way by the connection rows, the threat list
// and the details overlay. A flag name missing from FLAG_INFO has no badge.
import { memo } from "react";
import type { Theme } from "../theme/themes";
import "./rows.css";

export type FlagRole = "danger" | "warning";

export interface FlagInfo {
  label: string;
  role: FlagRole;
  icon: string;
}

// No prototype, so a flag text such as "constructor" finds nothing.
export const FLAG_INFO: Readonly<Record<string, FlagInfo | undefined>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, FlagInfo>, {
    "vt-malicious": { label: "VT MALICIOUS", role: "danger", icon: "\u{1F9A0}" },
    "unknown-process": { label: "UNKNOWN BINARY", role: "danger", icon: "\u26D4" },
    "high-outbound": { label: "HIGH OUTBOUND", role: "warning", icon: "\u{1F4E4}" },
    "non-standard-port": { label: "ODD PORT", role: "warning", icon: "\u{1F50C}" },
    "vps-host": { label: "VPS HOST", role: "warning", icon: "\u{1F5A5}\uFE0F" },
    "young-domain": { label: "NEW DOMAIN", role: "danger", icon: "\u{1F195}" },
    "new-cert": { label: "FRESH CERT", role: "warning", icon: "\u{1F4DC}" },
    telemetry: { label: "TELEMETRY", role: "warning", icon: "\u{1F4E1}" },
    "data-exfil-pattern": { label: "EXFIL PATTERN", role: "danger", icon: "\u{1F6A8}" },
    "suspicious-ratio": { label: "ODD RATIO", role: "warning", icon: "\u2696\uFE0F" },
  } satisfies Record<string, FlagInfo>),
);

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
