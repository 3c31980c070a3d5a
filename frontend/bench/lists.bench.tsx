// Cost of one native update in jsdom: the whole list replaced by fresh records
// (as every "connections-updated" / "dns-updated" event does), a tenth of them
// with new byte counts, while the view shows one window of rows.
// Run: cd frontend && npx vitest bench --run bench/lists.bench.tsx
import { afterAll, bench, describe } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { ConnectionList } from "../src/connections/ConnectionList";
import { DnsLogView } from "../src/dns/DnsLogView";
import { connection, dnsEntry, scrollBoxTo, stubListLayout } from "../src/testing/lists";
import { THEMES } from "../src/theme/themes";
import type { Connection, DnsEntry } from "../src/contract";
import { connectionsOfList, rowsOf } from "../src/feeds/rows";

const COUNT = 5000;
const VIEW = 700;
const theme = THEMES.ironman;
const restoreLayout = stubListLayout(VIEW, 40);
afterAll(restoreLayout);

const connectionsAt = (cycle: number): Connection[] =>
  Array.from({ length: COUNT }, (_, i) =>
    connection({
      id: `c${i}`,
      process: `proc${i % 300}.exe`,
      threatScore: (i * 7) % 101,
      bytesIn: i % 10 === cycle % 10 ? cycle : 0,
    }),
  );
const dnsAt = (cycle: number): DnsEntry[] =>
  Array.from({ length: COUNT }, (_, i) => dnsEntry({ id: `d${cycle + i}`, domain: `host${cycle + i}.example` }));

function connectionList(connections: Connection[]) {
  return (
    <ConnectionList
      connections={connectionsOfList(connections).sorted}
      theme={theme}
      displayMode="normal"
      trustedProcesses={new Set(["proc1.exe"])}
      onSelectConn={() => undefined}
      onTrustProcess={() => undefined}
    />
  );
}

describe(`replacing ${COUNT} records`, () => {
  let cycle = 0;
  let rerender: (ui: React.ReactNode) => void = () => undefined;
  const updates = { connections: [] as Connection[][], dns: [] as DnsEntry[][] };

  bench(
    "connection list",
    () => {
      cycle += 1;
      act(() => rerender(connectionList(updates.connections[cycle % updates.connections.length])));
    },
    {
      setup() {
        cleanup();
        updates.connections = Array.from({ length: 10 }, (_, k) => connectionsAt(k));
        rerender = render(connectionList(updates.connections[0])).rerender;
      },
      time: 3000,
    },
  );

  bench(
    "DNS log (one new entry, the oldest dropped)",
    () => {
      cycle += 1;
      act(() =>
        rerender(
          <DnsLogView dnsLog={rowsOf(updates.dns[cycle % updates.dns.length])} theme={theme} displayMode="normal" />,
        ),
      );
    },
    {
      setup() {
        cleanup();
        updates.dns = Array.from({ length: 50 }, (_, k) => dnsAt(k));
        const view = render(<DnsLogView dnsLog={rowsOf(updates.dns[0])} theme={theme} displayMode="normal" />);
        rerender = view.rerender;
        scrollBoxTo(view.getByTestId("list-scroll"), COUNT * 40);
      },
      time: 3000,
    },
  );

  bench(
    "scrolling the connection list by one view",
    () => {
      cycle += 1;
      scrollBoxTo(document.querySelector<HTMLElement>("[data-testid=list-scroll]")!, (cycle % 100) * VIEW);
    },
    {
      setup() {
        cleanup();
        render(connectionList(connectionsAt(0)));
      },
      time: 3000,
    },
  );
});
