// Layout of the built page in Chromium: at each display mode's window size and
// in the widget mode, no element of the frame reaches outside the window,
// whatever the tab, with Settings open, and with long names in the lists; the
// rows' texts (an IPv6 answer, "HTTPS :8443", long names) stay on one line inside
// their own column, cut texts carry their whole text as a tooltip, and nothing
// scrolls sideways; and
// the adapter chooser, drawn by the page, reads clearly in every theme (text
// contrast of at least 4.5:1 on its opaque surfaces) and is used by keyboard.
// Usage: node layout.mjs <dist folder>. Exits 1 and lists the offenders.
import { frame, launch, serveDist } from "./chromium.mjs";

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

// Text contrast (WCAG) of the adapter chooser and its open list's options,
// from computed colours; a background that is not opaque counts as no contrast.
function chooserColours() {
  const rgb = (c) => c.match(/[\d.]+/g).map(Number);
  const luminance = ([r, g, b]) => {
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const measure = (el) => {
    const s = getComputedStyle(el);
    const bg = rgb(s.backgroundColor);
    const [a, b] = [luminance(rgb(s.color)), luminance(bg)].sort((x, y) => y - x);
    const opaqueBg = bg.length === 3 || bg[3] === 1;
    return { text: el.textContent.trim(), color: s.color, background: s.backgroundColor,
             ratio: opaqueBg ? (a + 0.05) / (b + 0.05) : 0 };
  };
  const chooser = document.querySelector('[role="combobox"][aria-label="Network Adapter"]');
  return { chooser: measure(chooser), options: [...document.querySelectorAll('[role="option"]')].map(measure) };
}

// Texts of the list rows that leave their cell (the row's child holding them),
// wrap onto a second line, or are cut without a tooltip; boxes that scroll sideways.
function rowTextFaults() {
  const out = [];
  const rows = document.querySelectorAll('[data-testid="connection-row"], [data-testid="dns-row"], [data-testid="threat-row"]');
  for (const row of rows) {
    for (const leaf of row.querySelectorAll("*")) {
      if (leaf.children.length > 0 || leaf.textContent.trim() === "") continue;
      let cell = leaf;
      while (cell.parentElement !== row) cell = cell.parentElement;
      const c = cell.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(leaf);
      const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      let box = leaf.getBoundingClientRect();
      box = { left: box.left, right: box.right };
      for (let a = leaf.parentElement; a && a !== row; a = a.parentElement) {
        if (getComputedStyle(a).overflowX === "visible") continue;
        const r = a.getBoundingClientRect();
        box = { left: Math.max(box.left, r.left), right: Math.min(box.right, r.right) };
      }
      const name = `"${leaf.textContent.trim().slice(0, 30)}"`;
      if (getComputedStyle(leaf).overflowX !== "visible") {
        if (leaf.scrollWidth > leaf.clientWidth + 1 && !leaf.closest("[title]")) out.push(`${name} is cut without a tooltip`);
      } else if (range.getBoundingClientRect().right > box.right + 0.5) {
        box.right = range.getBoundingClientRect().right;
      }
      if (lines.size > 1) out.push(`${name} wraps onto ${lines.size} lines`);
      if (box.left < c.left - 0.5 || box.right > c.right + 0.5) out.push(`${name} leaves its column`);
    }
  }
  for (const el of document.querySelectorAll("*")) {
    const s = getComputedStyle(el);
    if ((s.overflowX === "auto" || s.overflowX === "scroll") && el.scrollWidth > el.clientWidth + 1)
      out.push(`${el.tagName.toLowerCase()} scrolls sideways by ${el.scrollWidth - el.clientWidth} px`);
  }
  return [...new Set(out)];
}

// The opacity slider: its knob's colour as the page draws it, its track's, and
// the knob's extent (12 px, centred on the track) against the value line above
// and the "30%" / "100%" labels below.
function sliderLook() {
  const input = document.querySelector('input[aria-label="Opacity"]');
  const track = input.getBoundingClientRect();
  const centre = track.top + track.height / 2;
  // Computed styles do not reach the knob's pseudo-element; its own rule gives its size.
  const rule = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
    .find((r) => r.selectorText?.includes("::-webkit-slider-thumb"));
  const size = rule ? parseFloat(rule.style.height) : 16;
  return {
    // At the default opacity of 100 % the knob sits at the right end of the track.
    knobCentre: { x: track.right - size / 2, y: centre },
    track: getComputedStyle(input).backgroundColor,
    knobTop: centre - size / 2,
    knobBottom: centre + size / 2,
    valueBottom: input.previousElementSibling.getBoundingClientRect().bottom,
    labelsTop: input.nextElementSibling.getBoundingClientRect().top,
  };
}

// The colour Chromium drew at one point of the page, read back from a screenshot.
async function pixelAt(page, { x, y }) {
  const png = await page.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 } });
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    return [...context.getImageData(0, 0, 1, 1).data];
  }, png.toString("base64"));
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


const failures = [];
const check = async (page, where) => {
  await frame(page);
  const bad = [...(await page.evaluate(overflowing)), ...(await page.evaluate(rowTextFaults))];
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

  const PRIMARY = { ironman: "#00dcff", stealth: "#888888", cyberpunk: "#ff00ff", light: "#0066cc", matrix: "#00ff41" };
  for (const theme of Object.keys(PRIMARY)) {
    const { page, problems } = await browser.page(server.url, { width: 580, height: 700, storage: { "skd-theme": theme } });
    const before = failures.length;
    if (!(await clickButton(page, "⚙"))) failures.push(`${theme}: no Settings button`);
    await frame(page);
    const chooser = page.locator('[role="combobox"][aria-label="Network Adapter"]');
    await chooser.focus();
    await page.keyboard.press("ArrowDown");
    await frame(page);
    const seen = await page.evaluate(chooserColours);
    const slider = await page.evaluate(sliderLook);
    const [r, g, b] = PRIMARY[theme].match(/[0-9a-f]{2}/g).map((h) => parseInt(h, 16));
    const knob = await pixelAt(page, slider.knobCentre);
    if (Math.max(Math.abs(knob[0] - r), Math.abs(knob[1] - g), Math.abs(knob[2] - b)) > 8)
      failures.push(`${theme}: slider knob drawn ${knob.join(",")}, not ${PRIMARY[theme]}`);
    if (slider.track !== `rgba(${r}, ${g}, ${b}, 0.19)`) failures.push(`${theme}: slider track ${slider.track}`);
    if (slider.knobTop < slider.valueBottom - 0.5 || slider.knobBottom > slider.labelsTop + 0.5)
      failures.push(`${theme}: slider knob ${slider.knobTop}..${slider.knobBottom} over its labels ${JSON.stringify(slider)}`);
    const texts = seen.options.map((o) => o.text);
    if (texts.length !== 3 || new Set(texts).size !== 3) failures.push(`${theme}: adapter options ${JSON.stringify(texts)}`);
    for (const item of [seen.chooser, ...seen.options]) {
      if (item.ratio < 4.5) failures.push(`${theme}: "${item.text}" contrast ${item.ratio.toFixed(2)} (${item.color} on ${item.background})`);
    }
    // Down twice from the chosen first adapter, then Enter: the third is chosen and stored.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await frame(page);
    const stored = await page.evaluate(() => localStorage.getItem("skd-adapter"));
    if (stored !== "lo") failures.push(`${theme}: keyboard choice stored ${stored}`);
    console.log(`${failures.length > before ? "FAIL" : "ok  "} ${theme}: adapter chooser ${seen.options.map((o) => o.ratio.toFixed(1)).join(", ")}`);
    failures.push(...problems.map((p) => `${theme}: console: ${p}`));
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
}

if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
