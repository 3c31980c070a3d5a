// The title bar and the rows' menu of the built page, laid out by Chromium.
// Title bar: in every theme and display mode, with a threat badge of four and
// five digits and the clock in its longer 12-hour form, no text of the bar is
// cut or covered; the line under the wordmark fits beside the badge or wraps
// before a bullet, never inside a phrase; sizes and colours stay as designed.
// Menu: opened on a row's cut name near the bottom of the list, it opens
// upwards inside the window, its surface is opaque, the pointer's pixel belongs
// to the menu (so the row's tooltip is not hovered over it), and Escape closes it.
// Usage: node frame_layout.mjs <dist folder>. Exits 1 and lists the faults.
import { frame, launch, serveDist } from "./chromium.mjs";

const dist = process.argv[2];
const MODES = [
  { id: "compact", width: 460, height: 550 },
  { id: "normal", width: 580, height: 700 },
  { id: "expanded", width: 720, height: 800 },
];
// textDim and danger of each theme, as the page computes them.
const THEMES = {
  ironman: { textDim: "rgba(0, 220, 255, 0.45)", danger: "rgb(255, 51, 85)" },
  stealth: { textDim: "rgba(255, 255, 255, 0.38)", danger: "rgb(204, 68, 68)" },
  cyberpunk: { textDim: "rgba(255, 0, 255, 0.45)", danger: "rgb(255, 0, 68)" },
  light: { textDim: "rgba(0, 0, 0, 0.45)", danger: "rgb(204, 34, 68)" },
  matrix: { textDim: "rgba(0, 255, 65, 0.4)", danger: "rgb(255, 51, 0)" },
};
// The test bridge makes three connections in five threats: 5,000 give a badge
// of 3000, 17,000 one of 10200.
const LISTS = [5000, 17000];
const SUBTITLE = "EVERY CONNECTION \u2022 EVERY BYTE \u2022 VERIFIED";
const PHRASES = ["EVERY CONNECTION", "\u2022 EVERY BYTE", "\u2022 VERIFIED"];

// What the title bar shows: its texts' boxes against the bar and each other,
// and the looks of the badge and the line under the wordmark.
function titleBarLook({ subtitle, phrases }) {
  const logo = document.querySelector('img[alt="SKD"]');
  const bar = logo.parentElement.parentElement;
  const [left, right] = bar.children;
  const barBox = bar.getBoundingClientRect();
  const rightBox = right.getBoundingClientRect();
  const faults = [];
  const lines = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return [...range.getClientRects()].filter((r) => r.width > 0);
  };
  // Every text of the bar: whole (nothing scrolled or clipped away), inside the
  // bar, and the left side's never under the right side's.
  const walker = document.createTreeWalker(bar, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.textContent.trim() === "") continue;
    const name = `"${node.textContent.trim()}"`;
    for (let a = node.parentElement; a !== bar; a = a.parentElement) {
      if (a.scrollWidth > a.clientWidth + 0.5 && getComputedStyle(a).overflowX !== "visible")
        faults.push(`${name} is cut by its box`);
    }
    for (const r of lines(node)) {
      if (r.left < barBox.left - 0.5 || r.right > barBox.right + 0.5 || r.top < barBox.top - 0.5 || r.bottom > barBox.bottom + 0.5)
        faults.push(`${name} leaves the title bar`);
      if (left.contains(node) && r.right > rightBox.left + 0.5) faults.push(`${name} runs under the badge side`);
    }
  }
  const sub = [...left.querySelectorAll("div")].find((d) => d.textContent === subtitle);
  const badge = [...right.children].find((c) => c.textContent.startsWith("\u26A0"));
  const look = (el) => {
    if (!el) return null;
    const s = getComputedStyle(el);
    return { fontSize: s.fontSize, fontWeight: s.fontWeight, letterSpacing: s.letterSpacing, color: s.color, padding: s.padding };
  };
  let breaks = null;
  if (sub) {
    // Each phrase on one line; the lines in all.
    const spans = [...sub.querySelectorAll("span")];
    if (spans.map((s) => s.textContent).join("|") !== phrases.join("|")) faults.push(`subtitle phrases ${spans.map((s) => s.textContent)}`);
    for (const span of spans) {
      if (new Set(lines(span).map((r) => Math.round(r.top))).size > 1) faults.push(`"${span.textContent}" breaks inside`);
    }
    breaks = new Set(lines(sub).map((r) => Math.round(r.top))).size;
  }
  return { faults, subtitle: look(sub), badge: look(badge), badgeText: badge?.textContent ?? null, lines: breaks };
}

// Opens the menu on the cut name of the lowest whole row in view and reads
// where it lies, how it is painted and what the pointer's pixel belongs to.
async function menuNearTheBottom(page) {
  const point = await page.evaluate(() => {
    const list = document.querySelector('[data-testid="connection-row"]').closest("[style*='overflow']") ?? document.body;
    const bottom = Math.min(innerHeight, list.getBoundingClientRect().bottom);
    const rows = [...document.querySelectorAll('[data-testid="connection-row"]')].filter(
      (r) => r.getBoundingClientRect().bottom <= bottom,
    );
    const name = rows.at(-1).querySelector("[title]").getBoundingClientRect();
    return { x: Math.round(name.left + 10), y: Math.round(name.top + name.height / 2) };
  });
  await page.mouse.move(point.x, point.y);
  await page.mouse.click(point.x, point.y, { button: "right" });
  await frame(page);
  const seen = await page.evaluate(({ x, y }) => {
    const menu = document.querySelector('[role="menu"]');
    if (!menu) return null;
    const box = menu.getBoundingClientRect();
    const hit = document.elementFromPoint(x, y);
    return {
      box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom },
      background: getComputedStyle(menu).backgroundColor,
      hitInMenu: menu.contains(hit),
      hitTitle: hit?.closest("[title]")?.getAttribute("title") ?? null,
      firstItem: menu.querySelector('[role="menuitem"]').textContent,
    };
  }, point);
  return { point, seen };
}

const failures = [];
const server = await serveDist(dist);
const browser = await launch();
try {
  for (const connections of LISTS) {
    for (const [theme, colours] of Object.entries(THEMES)) {
      for (const mode of MODES) {
        const where = `${theme} ${mode.id} ${connections} connections`;
        const before = failures.length;
        const { page, problems } = await browser.page(server.url, {
          ...mode,
          storage: { "skd-theme": theme, "skd-display": mode.id },
          seed: { connections, dns: 10 },
        });
        // The list (and with it the badge) arrives after the first frame.
        await page.waitForFunction(() => document.querySelector('img[alt="SKD"]').closest("div").parentElement.textContent.includes("\u26A0"));
        await frame(page);
        const look = await page.evaluate(titleBarLook, { subtitle: SUBTITLE, phrases: PHRASES });
        failures.push(...look.faults.map((f) => `${where}: ${f}`));
        const count = (connections * 3) / 5;
        if (look.badgeText !== `\u26A0 ${count}`) failures.push(`${where}: badge ${look.badgeText}`);
        const badge = { fontSize: "10px", fontWeight: "700", letterSpacing: "1px", color: colours.danger, padding: "2px 6px" };
        if (JSON.stringify(look.badge) !== JSON.stringify(badge)) failures.push(`${where}: badge looks ${JSON.stringify(look.badge)}`);
        if (mode.id === "compact") {
          if (look.subtitle) failures.push(`${where}: a subtitle in compact`);
        } else {
          const subtitle = { fontSize: "9px", fontWeight: "400", letterSpacing: "2px", color: colours.textDim, padding: "0px" };
          if (JSON.stringify(look.subtitle) !== JSON.stringify(subtitle))
            failures.push(`${where}: subtitle looks ${JSON.stringify(look.subtitle)}`);
        }
        if (mode.id === "normal") {
          const { point, seen } = await menuNearTheBottom(page);
          if (!seen) failures.push(`${where}: no menu`);
          else {
            const { box } = seen;
            if (box.left < 0 || box.top < 0 || box.right > mode.width || box.bottom > mode.height)
              failures.push(`${where}: menu outside the window ${JSON.stringify(box)}`);
            if (Math.abs(box.bottom - point.y) > 1 || Math.abs(box.left - point.x) > 1)
              failures.push(`${where}: menu not opened upwards from ${JSON.stringify(point)}: ${JSON.stringify(box)}`);
            if (!/^rgb\(/.test(seen.background)) failures.push(`${where}: menu surface ${seen.background} not opaque`);
            if (!seen.hitInMenu || seen.hitTitle !== null)
              failures.push(`${where}: the pointer's pixel is not the menu's (tooltip ${seen.hitTitle})`);
            await page.keyboard.press("Escape");
            await frame(page);
            if (await page.evaluate(() => document.querySelector('[role="menu"]')))
              failures.push(`${where}: Escape leaves the menu open`);
          }
        }
        failures.push(...problems.map((p) => `${where}: console: ${p}`));
        console.log(`${failures.length > before ? "FAIL" : "ok  "} ${where}: subtitle on ${look.lines ?? 0} line(s)`);
        await page.close();
      }
    }
  }
} finally {
  await browser.close();
  server.close();
}

if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
