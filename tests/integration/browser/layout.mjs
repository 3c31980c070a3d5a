// Layout of the built page in Chromium: at each display mode's window size and
// in the widget mode, no element of the frame reaches outside the window,
// whatever the tab, with Settings open, and with long names in the lists.
// Usage: node layout.mjs <dist folder>. Exits 1 and lists the offenders.
import { launch, serveDist } from "./chromium.mjs";

const dist = process.argv[2];
const MODES = [
  { id: "compact", width: 460, height: 550 },
  { id: "normal", width: 580, height: 700 },
  { id: "expanded", width: 720, height: 800 },
];

// Elements whose box leaves the window without an ancestor inside the root
// that clips them (scrolling lists clip their rows). The sweeping scan line
// starts above the top edge by design and is left out.
function overflowing() {
  const root = document.getElementById("root");
  const clipped = (el) => {
    for (let a = el.parentElement; a && a !== root; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX !== "visible" || s.overflowY !== "visible") return true;
    }
    return false;
  };
  const out = [];
  for (const el of root.querySelectorAll("*")) {
    const s = getComputedStyle(el);
    if (s.display === "none" || s.visibility === "hidden" || s.animationName.includes("scanDown")) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    const outside = r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5;
    if (outside && !clipped(el)) {
      out.push(`${el.tagName.toLowerCase()} "${el.textContent.trim().slice(0, 40)}" ` +
        `[${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}]`);
    }
  }
  return out;
}

async function clickButton(page, text) {
  return page.evaluate((text) => {
    const button = [...document.querySelectorAll("button")].find(
      (b) => b.textContent.trim().startsWith(text) || b.title === text,
    );
    button?.click();
    return !!button;
  }, text);
}

const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

const failures = [];
const check = async (page, where) => {
  await frame(page);
  const bad = await page.evaluate(overflowing);
  for (const b of bad) failures.push(`${where}: ${b}`);
  console.log(`${bad.length ? "FAIL" : "ok  "} ${where}`);
};

const server = await serveDist(dist);
const browser = await launch();
try {
  for (const mode of MODES) {
    const { page, problems } = await browser.page(server.url, { ...mode, storage: { "skd-display": mode.id } });
    await page.evaluate(() => { window.__skdTest.bandwidth(0, 0); window.__skdTest.bandwidth(50000, 2000); });
    for (const tab of ["⬡ CONNECTIONS", "⚠ THREATS", "◈ DNS"]) {
      if (!(await clickButton(page, tab))) failures.push(`${mode.id}: no tab ${tab}`);
      await check(page, `${mode.id} ${mode.width}x${mode.height}, tab ${tab}`);
    }
    if (await clickButton(page, "⚙")) await check(page, `${mode.id}, Settings open`);
    else failures.push(`${mode.id}: no Settings button`);
    failures.push(...problems.map((p) => `${mode.id}: console: ${p}`));
    await page.close();
  }

  // Widget mode: the page asks the shell for 200 x 290; the window follows.
  const { page, problems } = await browser.page(server.url, { width: 580, height: 700 });
  if (!(await clickButton(page, "Collapse to widget"))) failures.push("widget: no collapse button");
  const asked = await page.evaluate(() => window.__skdTest.state.lastSize);
  if (asked?.width !== 200 || asked?.height !== 290) failures.push(`widget: asked for ${JSON.stringify(asked)}`);
  await page.setViewportSize({ width: 200, height: 290 });
  await check(page, "widget 200x290");
  failures.push(...problems.map((p) => `widget: console: ${p}`));
  await page.close();
} finally {
  await browser.close();
  server.close();
}

if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
