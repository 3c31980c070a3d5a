// Figures of the three lists in Debian's Chromium: the cost of a native update
// (the whole list of 5,000 replaced), the frame times while scrolling from top
// to bottom with an update every 30 frames, and checks that every row was seen
// once in order, rows never overlap and the head stays at the top.
// Run: cd frontend && node bench/chromium-bench.mjs
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build, preview } from "vite";
import react from "@vitejs/plugin-react";
import { chromium } from "playwright-core";

const root = dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(join(tmpdir(), "skd-list-bench-"));
const outDir = join(work, "dist");
const config = {
  configFile: false,
  root,
  base: "./",
  logLevel: "warn",
  plugins: [react()],
  build: { outDir, emptyOutDir: true },
};
await build(config);
const server = await preview({ ...config, preview: { host: "127.0.0.1", port: 0 } });
const base = server.resolvedUrls.local[0];

const context = await chromium.launchPersistentContext(join(work, "profile"), {
  executablePath: "/usr/bin/chromium",
  headless: true,
  viewport: { width: 900, height: 900 },
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});
const page = await context.newPage();
page.on("pageerror", (error) => console.log("page error:", error.message));

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mean = sorted.reduce((a, b) => a + b, 0) / sorted.length;
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1);
  return `mean ${mean.toFixed(1)} ms, median ${at(0.5)}, p95 ${at(0.95)}, max ${at(1)} (n=${sorted.length})`;
}

// One view's worth of scrolling per STEP frames.
const STEP = Number(process.env.STEP ?? 0.25);
for (const [tab, mode] of [
  ["connections", "normal"],
  ["connections", "expanded"],
  ["dns", "normal"],
]) {
  await page.goto(`${base}index.html?tab=${tab}&mode=${mode}`);
  await page.waitForFunction(() => window.benchReady && document.querySelector("[data-index]"));
  const updates = [];
  for (let k = 0; k < 22; k++) updates.push(await page.evaluate(() => window.benchUpdate()));
  const scroll = await page.evaluate(async (step) => {
    const box = document.querySelector("[data-testid=list-scroll]");
    const content = document.querySelector("[data-testid=content]");
    const seen = [];
    const known = new Set();
    const note = () => {
      for (const row of box.querySelectorAll("[data-index]")) {
        const index = Number(row.dataset.index);
        if (!known.has(index)) known.add(index) && seen.push(index);
      }
    };
    note();
    const frames = [];
    let last = performance.now();
    for (let f = 0; box.scrollTop + box.clientHeight < box.scrollHeight - 1; f++) {
      box.scrollTop += box.clientHeight * step;
      if (f % 30 === 29) window.benchUpdate();
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const now = performance.now();
      frames.push(now - last);
      last = now;
      note();
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
    note();
    const rows = [...box.querySelectorAll("[data-index]")].map((row) => row.getBoundingClientRect());
    const misplaced = rows.filter((row, i) => i > 0 && Math.abs(row.top - rows[i - 1].bottom) > 0.5).length;
    return {
      frames,
      mounted: rows.length,
      seen: seen.length,
      inOrder: seen.every((index, i) => index === i),
      misplaced,
      headOffset: box.firstElementChild.getBoundingClientRect().top - box.getBoundingClientRect().top,
      listFillsContent: Math.abs(box.getBoundingClientRect().height - content.getBoundingClientRect().height) < 0.5,
    };
  }, STEP);
  console.log(`${tab} (${mode}), 5000 records, ${scroll.mounted} rows mounted`);
  console.log(`  replace whole list: ${summary(updates.slice(2))}`);
  console.log(`  scroll frames:      ${summary(scroll.frames)}`);
  console.log(
    `  rows seen ${scroll.seen}, in order ${scroll.inOrder}, misplaced ${scroll.misplaced}, head offset ${scroll.headOffset}px, list fills content ${scroll.listFillsContent}`,
  );
}

await context.close();
await new Promise((resolve) => server.httpServer.close(resolve));
rmSync(work, { recursive: true, force: true });
