import { SUSPICIOUS_SCORE, type Connection } from "../contract";
import { scoreOf } from "../lists/rowValues";
import type { Theme } from "../theme/themes";
import { DetailsHead } from "./DetailsHead";
import { AssessmentSection, IntelSection, ReasonsSection, ReputationSection, TrafficSection } from "./DetailsSections";
import { hasReputation, reputationOf } from "./detailsText";
import { overlayStyle } from "./overlayStyle";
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
    <div data-testid="connection-details" style={overlayStyle(theme, 20, 10, "fadeIn 0.2s ease")}>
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
        {score >= SUSPICIOUS_SCORE && <ReasonsSection conn={connection} theme={theme} />}
      </div>
    </div>
  );
}
