import type { SettingsStore } from "../settings/types";
import type { Theme } from "../theme/themes";
import { AdapterRow, CaptureRow } from "./CaptureRows";
import { KeyBox } from "./KeyBox";
import { SwitchRow } from "./SwitchRow";
import { GEOLOCATION_HOST } from "./serviceHosts";
import { useCaptureRows } from "./useCaptureRows";

const GEO_DESCRIPTION = [
  "When enabled, IPs you contact are sent to ",
  GEOLOCATION_HOST,
  " over HTTPS to retrieve country, organization, and ASN information. This means a third party will see the list of remote IPs your machine connects to. Disable for full privacy. Default: off.",
].join("");

const PROMISC_DESCRIPTION =
  "Off (default): capture sees only this machine's traffic. On: the adapter also captures traffic from other devices on the same network segment (shared Wi-Fi) — their DNS queries and bandwidth show up in your logs. Takes effect on the next capture start.";

export function CaptureEngineSection({ theme, settings }: { theme: Theme; settings: SettingsStore }) {
  const rows = useCaptureRows(settings.promiscEnabled);
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
      <SwitchRow
        theme={theme}
        title="Connection Monitoring"
        description="OS connection table + process resolution (always active)"
        on
        onColour={theme.success}
      />
      <AdapterRow theme={theme} rows={rows} />
      <CaptureRow theme={theme} rows={rows} />
      <SwitchRow
        theme={theme}
        title="Threat Scoring"
        description="Process verification + anomaly detection (always active)"
        on
        onColour={theme.success}
      />
      <KeyBox theme={theme} />
      <SwitchRow
        theme={theme}
        title="Enable geo lookup"
        description={GEO_DESCRIPTION}
        on={settings.geoEnabled}
        onColour={theme.warning}
        tintWhenOn
        onToggle={() => settings.setGeoEnabled(!settings.geoEnabled)}
      />
      <SwitchRow
        theme={theme}
        title="Promiscuous capture"
        description={PROMISC_DESCRIPTION}
        on={settings.promiscEnabled}
        onColour={theme.warning}
        tintWhenOn
        onToggle={() => settings.setPromiscEnabled(!settings.promiscEnabled)}
      />
    </div>
  );
}
