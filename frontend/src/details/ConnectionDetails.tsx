import type { Connection } from "../contract";
import type { Theme } from "../theme/themes";
import { DetailsHead } from "./DetailsHead";
import { AssessmentSection, IntelSection, ReasonsSection, ReputationSection, TrafficSection } from "./DetailsSections";
import { scoreOf } from "../connections/rowValues";
import { hasReputation, reputationOf } from "./detailsText";
import { useDetailsScan } from "./useDetailsScan";

export interface ConnectionDetailsProps {
  connection: Connection;
  theme: Theme;
  onClose(): void;
  isTrusted: boolean;
  onTrustProcess(process: string): void;
}

// Everything known about one connection, over the whole main window. It shows the
// record as it was when chosen; trust is worked out by the root view on each render.
export function ConnectionDetails({ connection, theme, onClose, isTrusted, onTrustProcess }: ConnectionDetailsProps) {
  const { scanning, result, scan } = useDetailsScan(connection);
  const score = scoreOf(connection);
  const reputation = reputationOf(connection, result);
  return (
    <div
      data-testid="connection-details"
      style={{
        position: "absolute",
        inset: 0,
        zIndex: 20,
        background: theme.surface,
        backdropFilter: "blur(10px)",
        WebkitBackdropFilter: "blur(10px)",
        animation: "fadeIn 0.2s ease",
        overflowY: "auto",
      }}
    >
      <DetailsHead
        conn={connection}
        score={score}
        theme={theme}
        trusted={isTrusted}
        scanning={scanning}
        onScan={scan}
        onTrust={() => onTrustProcess(connection.process)}
        onClose={onClose}
      />
      <div style={{ display: "flex", flexDirection: "column", gap: 10, padding: "10px 14px" }}>
        <AssessmentSection conn={connection} score={score} theme={theme} />
        <IntelSection conn={connection} theme={theme} />
        {hasReputation(reputation.status) && <ReputationSection reputation={reputation} theme={theme} />}
        <TrafficSection conn={connection} theme={theme} />
        {score >= 30 && <ReasonsSection conn={connection} theme={theme} />}
      </div>
    </div>
  );
}
