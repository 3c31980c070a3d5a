// The built page in Debian's Chromium with the test bridge in place of the
// shell: a small static server for the dist folder and a page factory.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const sourceDir = join(here, "..", "..", "..");
const { chromium } = createRequire(join(sourceDir, "frontend", "package.json"))("playwright-core");

const TYPES = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
};

export async function serveDist(dist) {
  const server = createServer(async (request, response) => {
    let path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    if (path === "/") path = "/index.html";
    try {
      const body = await readFile(join(dist, path));
      response.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), "skd-chromium-"));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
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
    viewport: { width: 580, height: 700 },
  });
  const bridge = await readFile(join(here, "test_bridge.js"), "utf8");
  return {
    // A fresh page at this size with these stored settings and fixture sizes.
    async page(url, { width, height, storage = {}, seed = {} }) {
      const page = await browser.newPage();
      await page.setViewportSize({ width, height });
      await page.addInitScript(
        ({ storage, seed }) => {
          globalThis.__SKD_SEED__ = seed;
          if (!sessionStorage.getItem("skd-seeded")) {
            localStorage.clear();
            for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
            sessionStorage.setItem("skd-seeded", "1");
          }
        },
        { storage, seed },
      );
      await page.addInitScript(bridge);
      const problems = [];
      page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
      page.on("pageerror", (e) => problems.push(String(e)));
      await page.goto(url);
      await page.waitForFunction(() => document.getElementById("root")?.firstElementChild);
      await page.evaluate(() => document.fonts.ready);
      return { page, problems };
    },
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Two frames, then the end of every finite animation (an overlay fades in from 5 px above).
export const frame = (page) =>
  page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const finite = document.getAnimations().filter((a) => a.effect.getComputedTiming().endTime !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
  });

export { sourceDir };
