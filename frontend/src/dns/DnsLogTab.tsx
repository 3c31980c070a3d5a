// The DNS tab: follows the newest log only while it is shown.
import type { DnsEntry } from "../contract";
import { useList, type ListSource } from "../feeds/listFeed";
import type { Rows } from "../feeds/rows";
import type { DisplayMode } from "../settings/types";
import type { Theme } from "../theme/themes";
import { DnsLogView } from "./DnsLogView";

interface DnsLogTabProps {
  theme: Theme;
  displayMode: DisplayMode;
  source: ListSource<Rows<DnsEntry>>;
}

export function DnsLogTab({ theme, displayMode, source }: DnsLogTabProps) {
  return <DnsLogView theme={theme} displayMode={displayMode} dnsLog={useList(source)} />;
}
