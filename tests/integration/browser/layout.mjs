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

// Elements of the root view whose visible part leaves the window. The visible
// part is the box cut by every clipping ancestor inside the root view (lists
// scroll, long names end in an ellipsis); the root view's own clipping does not
// count, since what it cuts off is lost to the user. The sweeping scan line
// starts above the top edge by design and is left out.
function overflowing() {
  const rootView = document.getElementById("root").firstElementChild;
  const visiblePart = (el) => {
    const r = el.getBoundingClientRect();
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let a = el.parentElement; a && a !== rootView; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const c = a.getBoundingClientRect();
      box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top),
              right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
    }
    return box;
  };
  const out = [];
  for (const el of [rootView, ...rootView.querySelectorAll("*")]) {
    const s = getComputedStyle(el);
    if (s.display === "none" || s.visibility === "hidden" || s.animationName.includes("scanDown")) continue;
    const v = visiblePart(el);
    if (v.right - v.left <= 0 || v.bottom - v.top <= 0) continue;
    if (v.left < -0.5 || v.top < -0.5 || v.right > innerWidth + 0.5 || v.bottom > innerHeight + 0.5) {
      out.push(`${el.tagName.toLowerCase()} "${el.textContent.trim().slice(0, 40)}" ` +
        `[${Math.round(v.left)},${Math.round(v.top)} to ${Math.round(v.right)},${Math.round(v.bottom)}]`);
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

// Two frames, then the end of every finite animation (an overlay fades in from 5 px above).
const frame = (page) =>
  page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const finite = document.getAnimations().filter((a) => a.effect.getComputedTiming().endTime !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => {})));
  });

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
  // Settings over the widget: the window grows to 460 x 550.
  if (await clickButton(page, "Settings")) {
    await page.setViewportSize({ width: 460, height: 550 });
    await check(page, "widget, Settings open 460x550");
  } else failures.push("widget: no Settings button");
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
