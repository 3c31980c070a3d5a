// Screenshots of the built page in Debian's Chromium for telling two builds'
// looks apart pixel by pixel: the three tabs (and the connection list scrolled,
// one row under the pointer, a row's menu) in every theme and display mode,
// with lists that use every kind of cell (trusted, alert, critical, badges,
// no traffic, IPv6, suspicious DNS). The clock is held at one time and running
// animations are stopped, so two runs of one build give the same pixels
// (checked: two runs of one build compare equal).
// Run: cd frontend && node bench/screens.mjs shoot <dist folder> <out folder>
//      node bench/screens.mjs compare <out folder A> <out folder B> [rows left out at the top]
// The real window's set: PageWindow.DISABLED_RowsInEveryThemeAndMode writes it
// to build/release/test-artifacts/rows-*.png; compare two copies with 60.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { launch, serveDist } from "../../tests/integration/browser/chromium.mjs";

const THEMES = ["ironman", "stealth", "cyberpunk", "light", "matrix"];
const MODES = [
  { id: "compact", width: 460, height: 550 },
  { id: "normal", width: 580, height: 700 },
  { id: "expanded", width: 720, height: 800 },
];
const TABS = [
  { id: "connections", label: "\u2B21 CONNECTIONS" },
  { id: "threats", label: "\u26A0 THREATS" },
  { id: "dns", label: "\u25C8 DNS" },
];
const FLAGS = [
  ["unknown-process", "non-standard-port"],
  [],
  ["vps-host", "made-up-flag"],
  ["suspicious-ratio", "telemetry"],
];

const connection = (i) => ({
  id: `192.168.1.10:${40000 + i}->203.0.113.${i % 250}:443/TCP`,
  proto: i % 6 === 1 ? "HTTPS" : i % 5 === 0 ? "UDP" : "TCP",
  localIp: "192.168.1.10",
  localPort: 40000 + i,
  ip: `203.0.113.${i % 250}`,
  port: i % 6 === 1 ? 8443 : 443,
  hostname: i % 9 === 0 ? "a-very-long-host-name-that-never-fits.example.org" : `host${i}.example.com`,
  process: i % 11 === 0 ? "trusted-tool" : `proc${i % 17}.exe`,
  pid: 1000 + i,
  icon: ["\u{1F310}", "\u2699\uFE0F", "\u{1F4BB}"][i % 3],
  country: ["US", "RU", "DE", "\u2014", "JP"][i % 5],
  org: "Example Networks",
  asn: "AS64500",
  bytesIn: i % 4 === 3 ? 0 : i * 123457,
  bytesOut: i % 4 === 3 ? 0 : i * 7654,
  domainAge: "\u2014",
  infra: "Example Networks",
  flags: FLAGS[i % 4],
  threatScore: [0, 9, 10, 30, 59, 60, 90][i % 7],
  signer: "\u2014",
  source: "table",
  firstSeen: "10:00:00",
  lastSeen: "10:00:02",
  state: "ESTABLISHED",
  vtStatus: "\u2014",
  vtDetections: 0,
  vtTotal: 0,
});
const dnsEntry = (i) => ({
  id: `dns-${i}`,
  timestamp: "2026-01-01T10:00:00Z",
  domain: i % 5 === 0 ? "a-very-long-domain-name-that-never-fits.example.org" : `name${i}.example.com`,
  type: ["A", "AAAA", "CNAME"][i % 3],
  responseIps: [],
  ip: i % 3 === 1 ? "2001:db8::abcd:1234:5678" : i % 3 === 0 ? "203.0.113.5" : "",
  ttl: 300,
  process: `proc${i % 17}.exe`,
  pid: 1000 + i,
  suspicious: i % 6 === 0,
});
const list = (n, make) => Array.from({ length: n }, (_, i) => make(i));

async function shoot(dist, out) {
  mkdirSync(out, { recursive: true });
  const server = await serveDist(dist);
  const chromium = await launch();
  let count = 0;
  try {
    for (const theme of THEMES) {
      for (const mode of MODES) {
        const storage = { "skd-theme": theme, "skd-display": mode.id, "skd-trusted": '["trusted-tool"]' };
        const { page, problems } = await chromium.page(server.url, { width: mode.width, height: mode.height, storage });
        await page.clock.setFixedTime(new Date("2026-01-01T10:00:00"));
        await page.mouse.move(mode.width - 1, 1);
        await page.evaluate(
          ({ connections, dns }) => {
            window.__skdTest.emit("connections-updated", connections);
            window.__skdTest.emit("dns-updated", dns);
          },
          { connections: list(300, connection), dns: list(300, dnsEntry) },
        );
        // One second of traffic, so the chart draws its series rather than its idle
        // text: a face only the canvas asks for loads after that text was drawn in
        // the fallback, sooner or later from run to run. Then the threat flash
        // that the new list started is over.
        await page.evaluate(() => {
          window.__skdTest.bandwidth(4000, 1000);
          window.__skdTest.bandwidth(6000, 2000);
        });
        await page.waitForTimeout(1500);
        const settle = () =>
          page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        const snap = async (name) => {
          await settle();
          await page.screenshot({
            path: join(out, `${theme}-${mode.id}-${name}.png`),
            animations: "disabled",
            caret: "hide",
          });
          count++;
        };
        for (const tab of TABS) {
          await page.getByText(tab.label, { exact: false }).first().click();
          await page.mouse.move(mode.width - 1, 1);
          // Past the DNS rows' fade-in (0.2 s after a delay of up to a screenful of 0.04 s).
          await page.waitForTimeout(tab.id === "dns" ? 1500 : 300);
          await snap(tab.id);
        }
        await page.getByText(TABS[0].label).first().click();
        await page.evaluate(() => {
          document.querySelector('[data-testid="list-scroll"]').scrollTop = 2000;
        });
        await page.mouse.move(mode.width - 1, 1);
        await page.waitForTimeout(300);
        await snap("scrolled");
        const row = page.getByTestId("connection-row").nth(3);
        await row.hover();
        await page.waitForTimeout(400);
        await snap("hover");
        await row.click({ button: "right" });
        await snap("menu");
        if (problems.length) console.log(`${theme} ${mode.id}:`, problems.join("; "));
        await page.close();
      }
    }
  } finally {
    await chromium.close();
    server.close();
  }
  console.log(`${count} screenshots in ${out}`);
}

// Pixels that differ between the same-named screenshots of two folders, below
// the first `below` rows of pixels when given (the real window's title bar, whose clock runs).
function compare(a, b, below = 0) {
  let differing = 0;
  const names = readdirSync(a).filter((n) => n.endsWith(".png"));
  for (const name of names) {
    const part = (file) => {
      if (!below) return file;
      const [w, h] = String(execFileSync("identify", ["-format", "%w %h", file]))
        .split(" ")
        .map(Number);
      return `${file}[${w}x${h - below}+0+${below}]`;
    };
    let pixels;
    try {
      execFileSync("compare", ["-metric", "AE", part(join(a, name)), part(join(b, name)), "null:"], { stdio: "pipe" });
      pixels = 0;
    } catch (error) {
      pixels = Number(String(error.stderr).trim().split(/\s/)[0]);
      if (Number.isNaN(pixels)) pixels = String(error.stderr).trim();
    }
    if (pixels !== 0) {
      differing++;
      console.log(`${name}: ${pixels} pixels differ`);
    }
  }
  console.log(`${names.length} screenshots compared, ${differing} differ`);
  process.exitCode = differing ? 1 : 0;
}

const [command, first, second, below] = process.argv.slice(2);
if (command === "shoot") await shoot(first, second);
else if (command === "compare") compare(first, second, Number(below ?? 0));
else console.log("usage: screens.mjs shoot <dist> <out> | compare <out A> <out B> [rows left out at the top]");
