/*
 * Drives the real page from a test through two files in the session's folder. A script slipped
 * into the served HTML polls the control file for command lines, runs them one after the other and
 * sends its answers back as JSON reports, which the test side reads from the report file. A test
 * therefore first waits for the "ready" report, then sends a command and waits for the kind of
 * report that command gives. The script keeps its plan step and the count of command lines it has
 * taken in sessionStorage, so both survive the reload that leads to the next step.
 */
#include "integration/shell/page_harness.h"

#include <chrono>
#include <fstream>

#include "integration/shell/probe_app.h"

namespace skd::test {
namespace {

using nlohmann::json;

// Used twice, as the address in the inserted script tag and as the path the asset handler answers
// itself, so the two cannot drift apart. The leading slash makes the address count from the root
// of the page's origin, whatever path the page itself was loaded from.
constexpr const char* kHarnessPath = "/skd-test-harness.js";

// Runs before the bundle (a classic script ahead of the module), so the seeded
// storage is what the page reads at start and every problem it meets is seen.
constexpr const char* kHarnessScript = R"js(
(() => {
const invoke = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage({ cmd, args: args === undefined ? {} : args });
const report = (obj) => invoke('probe_report', obj).catch(() => {});
const text = (v) => (v instanceof Error ? v.message : typeof v === 'string' ? v : JSON.stringify(v));
for (const level of ['error', 'warn']) {
  const original = console[level];
  console[level] = (...args) => { report({ kind: 'console', level, text: args.map(text).join(' ') }); original.apply(console, args); };
}
window.addEventListener('error', (e) => report({ kind: 'console', level: 'uncaught', text: String(e.message) }));
window.addEventListener('unhandledrejection', (e) => report({ kind: 'console', level: 'rejection', text: text(e.reason) }));
document.addEventListener('securitypolicyviolation', (e) =>
  report({ kind: 'csp', directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample }));

const step = Number(sessionStorage.getItem('skd-harness-step') || '0');
const plan = PLAN.steps[step] || {};
for (const [key, value] of Object.entries(plan.storage || {})) localStorage.setItem(key, value);

// The element showing exactly this text, innermost first.
const byText = (marker) => {
  let found = null;
  for (const el of document.querySelectorAll('body *'))
    if (el.textContent.trim() === marker) found = el;
  return found;
};
const scratch = () => {
  let el = document.getElementById('skd-harness-scratch');
  if (!el) { el = document.createElement('i'); el.id = 'skd-harness-scratch'; el.hidden = true; document.body.appendChild(el); }
  return el;
};
const normalised = (prop, value) => { const el = scratch(); el.style[prop] = ''; el.style[prop] = value; return getComputedStyle(el)[prop]; };
const styles = () => (plan.expect || []).map(({ marker, prop, value }) => {
  const el = marker === ':root-view' ? document.getElementById('root').firstElementChild : byText(marker);
  return { marker, prop, actual: el ? getComputedStyle(el)[prop] : null, expected: normalised(prop, value) };
});
// What the first canvas shows: rows of centred text with nothing at the left
// edge (the idle message), the strongest colour along the bottom (the series'
// base lines) and any ink at the right end above the base (the newest samples).
const chart = () => {
  const canvas = document.querySelector('canvas');
  if (!canvas || !canvas.width || !canvas.height) return { found: false };
  const w = canvas.width, h = canvas.height;
  const d = canvas.getContext('2d').getImageData(0, 0, w, h).data;
  const alpha = (x, y) => d[(y * w + x) * 4 + 3];
  const inked = (x0, x1, y) => { for (let x = x0; x < x1; x++) if (alpha(x, y) > 0) return true; return false; };
  let textRows = 0;
  for (let y = 0; y < h; y++)
    if (inked(Math.floor(3 * w / 8), Math.floor(5 * w / 8), y) && !inked(4, Math.floor(w / 8), y)) textRows++;
  let bottom = [0, 0, 0, 0];
  for (let y = h - 6; y < h; y++) {
    const i = (y * w + Math.floor(w / 16)) * 4;
    if (d[i + 3] > bottom[3]) bottom = [d[i], d[i + 1], d[i + 2], d[i + 3]];
  }
  let newest = 0;
  for (let y = 0; y < h - 8; y++) for (let x = w - 8; x < w; x++) if (alpha(x, y) > 0) newest++;
  return { found: true, width: w, height: h, textRows, bottom, newest };
};
const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
// When the view first put anything into the root (ms after the document's start).
let inDom = null;
new MutationObserver((changes, observer) => {
  if (!document.getElementById('root')?.firstElementChild) return;
  inDom = performance.now();
  observer.disconnect();
}).observe(document, { childList: true, subtree: true });
// Drawn: the root holds the view (and the plan's marker text, when it names one).
const drawn = async () => {
  while (!document.getElementById('root')?.firstElementChild || (plan.readyMarker && !byText(plan.readyMarker)))
    await frame();
  await document.fonts.ready;
  await frame();
};

// Timing of the page's work per event: from the shell's call of the dispatcher
// to the last drawing call on a canvas that it caused.
let lastDraw = 0;
for (const name of ['clearRect', 'stroke', 'fill', 'fillText']) {
  const original = CanvasRenderingContext2D.prototype[name];
  CanvasRenderingContext2D.prototype[name] = function (...args) { const r = original.apply(this, args); lastDraw = performance.now(); return r; };
}
// The connection count the list's head shows after each connection list, since the last "list-state".
let listsShown = [];
const connectionCount = () => document.querySelector('[data-testid="connection-count"]')?.textContent ?? null;
let dispatcher;
// Called with the dispatch's start right after a connection list was handed to the page.
let onListDispatched = null;
let dispatched = 0;
// Main-thread time of every list update since the last "busy" command: [event,
// first task, ms in JSON.parse, script in all, longest task, ms until done] (see workOf).
let busy = [];
// Durations of the page's tasks run from message ports, for each collector while it is in the set.
const taskCollectors = new Set();
const onMessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
const setOnMessage = onMessage.set;
Object.defineProperty(MessagePort.prototype, 'onmessage', {
  ...onMessage,
  set(handler) {
    if (typeof handler !== 'function') return setOnMessage.call(this, handler);
    setOnMessage.call(this, function (...args) {
      const t = performance.now();
      try { return handler.apply(this, args); } finally {
        const ms = performance.now() - t;
        for (const tasks of taskCollectors) tasks.push(ms);
      }
    });
  },
});
// Time spent in JSON.parse (the fields the lists are read by, the rows drawn), to tell it from the views' own work.
let parsing = 0;
const parse = JSON.parse;
JSON.parse = (...args) => { const t = performance.now(); try { return parse(...args); } finally { parsing += performance.now() - t; } };
// What "quiet" has stopped, to tell where an idle page's work goes: "clock"
// (the page's one-second timers), "events" (the native side's events), "paint"
// (the root hidden, so nothing of it is painted).
const quieted = new Set();
const secondTimers = [];
const setIntervalOriginal = window.setInterval.bind(window);
window.setInterval = (f, ms, ...rest) => {
  const id = setIntervalOriginal(f, ms, ...rest);
  if (ms === 1000) secondTimers.push(id);
  return id;
};
// The test events ("probe-" names) the native side sent, in the order they came.
const probeEvents = [];
Object.defineProperty(window, '__skd_dispatch', {
  configurable: true,
  get: () => (event, payload) => {
    if (quieted.has('events')) return undefined;
    if (event.startsWith('probe-')) return void probeEvents.push([event, payload]);
    dispatched = performance.now();
    const start = dispatched;
    const parsedBefore = parsing;
    if (!event.endsWith('-updated') || event === 'bandwidth-updated') return dispatcher?.(event, payload);
    let result;
    const work = workOf(start, () => { result = dispatcher?.(event, payload); });
    lastList = work;
    if (onListDispatched && event === 'connections-updated') onListDispatched(work);
    work.then((w) => {
      busy.push([event, w.first, parsing - parsedBefore, w.script, w.longest, w.until]);
      if (event === 'connections-updated') listsShown.push(connectionCount());
    });
    return result;
  },
  set: (f) => { dispatcher = f; },
});
// The time a message posted now runs: after every task queued before it.
const settled = () => new Promise((resolve) => { const c = new MessageChannel(); setOnMessage.call(c.port1, () => resolve(performance.now())); c.port2.postMessage(0); });
// Main-thread work of what `act` starts (a list handed to the dispatcher, a
// click), from `start`: the first task (`act` and the microtasks it queued),
// the page's script in all (that task and the page's message tasks after it,
// until a message finds none ran since the one before: React's render slices
// and effects, the list reader's slices; a second at most), the longest of
// those tasks, and the time until then. With a render all at once the first task is the whole.
const workOf = async (start, act) => {
  const tasks = [];
  taskCollectors.add(tasks);
  act();
  await null;
  await null;
  const first = performance.now() - start;
  let end = start + first;
  // A second at most: while the page scrolls, its effects run every frame.
  for (let ran = -1; ran !== tasks.length && end - start < 1000; ) { ran = tasks.length; end = await settled(); }
  taskCollectors.delete(tasks);
  return { first, script: tasks.reduce((a, b) => a + b, first), longest: Math.max(first, ...tasks), until: end - start };
};
// The work of the last list handed to the page.
let lastList = null;
// One round: both lists made by the native side and sent through the real
// event path, encoded as the publisher encodes them ("raw": without that).
const emitRound = async (size, round, raw, pattern = '') => {
  const timings = {};
  for (const event of ['connections-updated', 'dns-updated']) {
    const before = lastList;
    parsing = 0;
    await invoke('probe_emit_list', { event, size, round, raw, pattern });
    while (lastList === before) await new Promise((r) => setTimeout(r, 1));
    timings[event] = (await lastList).script;
    timings[event + '-parse'] = parsing;
  }
  return timings;
};
// Updates one after the other as soon as the page is done with the last.
const benchLists = async (args) => {
  const [size, rounds, first, mode] = args.split(' ');
  const connections = [], dns = [], connectionsParse = [], dnsParse = [];
  for (let round = Number(first); round < Number(first) + Number(rounds); round++) {
    const t = await emitRound(Number(size), round, mode === 'raw');
    connections.push(t['connections-updated']);
    dns.push(t['dns-updated']);
    connectionsParse.push(t['connections-updated-parse']);
    dnsParse.push(t['dns-updated-parse']);
    await frame();
  }
  report({ kind: 'bench-lists', connections, dns, connectionsParse, dnsParse });
};
// Scrolls the longest scrolling box one step a frame for the given seconds
// while a round of updates arrives every two seconds, as the native side sends
// them; counts the frames and the longest gap between two.
const benchScroll = async (args) => {
  const [size, seconds] = args.split(' ').map(Number);
  const pattern = args.split(' ')[2] || '';
  const scroller = [...document.querySelectorAll('*')].filter((e) => /(auto|scroll)/.test(getComputedStyle(e).overflowY))
    .sort((a, b) => b.scrollHeight - a.scrollHeight)[0];
  let scrolling = true, frames = 0, longestGap = 0, last = performance.now();
  const step = (now) => {
    if (!scrolling) return;
    frames++;
    longestGap = Math.max(longestGap, now - last);
    last = now;
    if (scroller) scroller.scrollTop = (scroller.scrollTop + 40) % Math.max(1, scroller.scrollHeight - scroller.clientHeight);
    requestAnimationFrame(step);
  };
  const started = performance.now();
  requestAnimationFrame((now) => { last = now; step(now); });
  for (let round = 0; performance.now() - started < seconds * 1000; round++) {
    const due = started + round * 2000;
    await new Promise((r) => setTimeout(r, Math.max(0, due - performance.now())));
    await emitRound(size, 100000 + round, false, pattern);
  }
  scrolling = false;
  report({ kind: 'bench-scroll', fps: frames / ((performance.now() - started) / 1000), longestGap, scrolled: !!scroller });
};
// Time inside the page's reads of sizes and places, which make the web view
// lay out at once what the script changed so far.
let layoutReads = 0;
const timedRead = (proto, name) => {
  const d = Object.getOwnPropertyDescriptor(proto, name);
  const wrap = (f) => function (...args) { const t = performance.now(); try { return f.apply(this, args); } finally { layoutReads += performance.now() - t; } };
  Object.defineProperty(proto, name, d.get ? { ...d, get: wrap(d.get) } : { ...d, value: wrap(d.value) });
};
// Installed by the first "bench-profile" only, so other runs read sizes untimed.
let readsTimed = false;
const timeReads = () => {
  if (readsTimed) return;
  readsTimed = true;
  for (const name of ['offsetHeight', 'offsetTop', 'offsetWidth']) timedRead(HTMLElement.prototype, name);
  for (const name of ['getBoundingClientRect', 'clientHeight', 'scrollHeight']) timedRead(Element.prototype, name);
};
// Where an update's or a tab switch's time goes: the page's script (the list
// read and React's render and commit, in all: see workOf), then the
// style and layout left for the web view (forced by reading a size; and the
// layout the script's own size reads forced within it), then the
// next frame (its callbacks to a message posted from them, and the gap to the
// frame after, which holds the painting). Each round is one update of the
// given pattern, then a switch to the DNS tab and back, each timed alike.
const splitTimes = async (startWork) => {
  const parsedBefore = parsing;
  const readsBefore = layoutReads;
  const script = (await startWork()).script;
  const forced = layoutReads - readsBefore;
  const t1 = performance.now();
  void document.documentElement.offsetHeight;
  const layout = performance.now() - t1;
  const frameStart = await new Promise((r) => requestAnimationFrame(r));
  const callbacks = (await settled()) - frameStart;
  const nextFrame = await new Promise((r) => requestAnimationFrame(r));
  return [script, layout, callbacks, nextFrame - frameStart, parsing - parsedBefore, forced];
};
const benchProfile = async (args) => {
  const [size, rounds, pattern] = args.split(' ');
  timeReads();
  const updates = [], tabs = [];
  const tab = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(label));
  for (let round = 0; round < Number(rounds); round++) {
    let splitting = null;
    onListDispatched = (work) => { splitting = splitTimes(() => work); onListDispatched = null; };
    await invoke('probe_emit_list', { event: 'connections-updated', size: Number(size), round: 300000 + round, raw: false, pattern });
    while (!splitting) await new Promise((r) => setTimeout(r, 1));
    updates.push(await splitting);
    await frame();
    for (const label of ['\u25C8 DNS', '\u2B21 CONNECTIONS']) {
      const button = tab(label);
      tabs.push(await splitTimes(() => workOf(performance.now(), () => button.click())));
      await frame();
    }
  }
  report({ kind: 'bench-profile', updates, tabs });
};
const benchBandwidth = async (count) => {
  const durations = [], renders = [];
  for (let i = 0; i <= count; i++) {
    lastDraw = 0;
    const payload = JSON.stringify({ bytesIn: 1000 + i * 150000 + (i % 7) * 9000, bytesOut: 500 + i * 20000 });
    const before = dispatched;
    await invoke('probe_emit', { event: 'bandwidth-updated', payload });
    while (dispatched === before) await new Promise((r) => setTimeout(r, 1));
    const start = dispatched;
    const rendered = (await settled()) - start;
    await frame();
    await frame();
    if (i > 0 && lastDraw > start) durations.push(lastDraw - start), renders.push(rendered);
  }
  report({ kind: 'bench-bandwidth', durations, renders });
};

// What reached the page from the keyboard and the pointer's menu button.
const seen = { keys: [], contextmenus: 0 };
window.addEventListener('keydown', (e) => seen.keys.push(e.key), true);
window.addEventListener('contextmenu', () => seen.contextmenus++, true);
// The title bar's clock: the innermost element showing a time of day.
const clockText = () => {
  let found = null;
  for (const el of document.querySelectorAll('body *'))
    if (/^\d{1,2}:\d{2}:\d{2}(\s?[AP]M)?$/.test(el.textContent.trim())) found = el;
  return found ? found.textContent.trim() : null;
};

let done = Number(sessionStorage.getItem('skd-harness-line') || '0');
const commands = {
  next: () => {
    if (step + 1 >= PLAN.steps.length) return report({ kind: 'finished' });
    sessionStorage.setItem('skd-harness-step', String(step + 1));
    location.reload();
  },
  click: async (title) => {
    const el = document.querySelector(`[title="${title}"]`);
    if (el) el.click();
    await frame();
    report({ kind: 'clicked', title, found: !!el });
  },
  press: async (label) => {
    // Only a button the pointer could reach: an open overlay covers the frame's buttons.
    const reachable = (b) => {
      b.scrollIntoView({ block: 'nearest' });
      const r = b.getBoundingClientRect();
      return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    };
    const el = [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(label) && reachable(b));
    if (el) el.click();
    await frame();
    report({ kind: 'pressed', label, found: !!el });
  },
  // Whether the page shows this text, and where (window coordinates) the
  // innermost element starting with it lies, with its nearest fixed box.
  find: async (wanted) => {
    await frame();
    let el = null;
    for (const e of document.querySelectorAll('body *')) if (e.textContent.trim().startsWith(wanted)) el = e;
    const box = (e) => { if (!e) return null; const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
    let fixed = el;
    while (fixed && getComputedStyle(fixed).position !== 'fixed') fixed = fixed.parentElement;
    report({ kind: 'found', text: wanted, shown: document.body.innerText.includes(wanted), rect: box(el), fixed: box(fixed) });
  },
  chart: () => report({ kind: 'chart', step, ...chart() }),
  styles: async () => { await frame(); report({ kind: 'styles', step, styles: styles() }); },
  'bench-bandwidth': (count) => benchBandwidth(Number(count)),
  'bench-lists': (args) => benchLists(args),
  'bench-profile': (args) => benchProfile(args),
  heap: async () => report({ kind: 'heap', bytes: await invoke('probe_heap') }),
  // "<event> <text> <times> <after>": the native side sends the text repeated as
  // the event's payload, then the event <after>; reported once both came.
  'emit-long': async (args) => {
    const [event, text, times, after] = args.split(' ');
    probeEvents.length = 0;
    await invoke('probe_emit', { event, payload: text.repeat(Number(times)), after });
    while (probeEvents.length < 2) await new Promise((r) => setTimeout(r, 10));
    report({ kind: 'probe-events', events: probeEvents });
  },
  // Connection lists of the given size one after the other, each once the page took the last.
  'emit-lists': async (args) => {
    const [count, size] = args.split(' ').map(Number);
    for (let round = 0; round < count; round++) {
      const before = dispatched;
      await invoke('probe_emit_list', { event: 'connections-updated', size, round, raw: false });
      while (dispatched === before) await new Promise((r) => setTimeout(r, 1));
    }
    await frame();
    report({ kind: 'emitted', count });
  },
  'bench-scroll': (args) => benchScroll(args),
  // One list of <size> records made by the native side as its publisher sends it
  // ("<event> <size>"), reported once the page has taken it and drawn a frame.
  'emit-one': async (args) => {
    const [event, size] = args.split(' ');
    const before = dispatched;
    await invoke('probe_emit_list', { event, size: Number(size), round: 0, raw: false });
    while (dispatched === before) await new Promise((r) => setTimeout(r, 1));
    await frame();
    report({ kind: 'emitted-one', event });
  },
  // The native side sends both lists every two seconds from now on: "<connections> <dns> <pattern>".
  feed: async (args) => {
    const [size, dns, pattern] = args.split(' ');
    await invoke('probe_feed_lists', { size: Number(size), dns: Number(dns), pattern });
    report({ kind: 'feeding' });
  },
  // The connection list's scroll position, and the counts shown since the last ask.
  'list-state': async () => {
    await frame();
    const scroller = document.querySelector('[data-testid="list-scroll"]');
    report({ kind: 'list-state', scrollTop: scroller ? scroller.scrollTop : null, shown: listsShown });
    listsShown = [];
  },
  busy: () => {
    report({ kind: 'busy', updates: busy });
    busy = [];
  },
  // This document's start (it changes with every load), what it was sent, its clock.
  // Lists of `size` records every two seconds for `seconds`, as the native side sends them.
  'emit-every': async (args) => {
    const [size, seconds] = args.split(' ').map(Number);
    const started = performance.now();
    for (let round = 0; performance.now() - started < seconds * 1000; round++) {
      await new Promise((r) => setTimeout(r, Math.max(0, started + round * 2000 - performance.now())));
      for (const event of ['connections-updated', 'dns-updated'])
        await invoke('probe_emit_list', { event, size, round: 200000 + round, raw: false });
    }
    report({ kind: 'emitted-every', size });
  },
  // Clicks the element with this title and times the page until it has drawn
  // two frames at the window's new size.
  'resize-timing': async (title) => {
    const [w, h] = [innerWidth, innerHeight];
    const el = document.querySelector(`[title="${title}"]`);
    const started = performance.now();
    if (el) el.click();
    while (el && innerWidth === w && innerHeight === h && performance.now() - started < 10000) await new Promise((r) => requestAnimationFrame(r));
    await frame();
    report({ kind: 'resize-timing', title, found: !!el, ms: performance.now() - started, size: [innerWidth, innerHeight] });
  },
  // Reads no command for that many seconds (its polling would be most of an idle page's work), then reports.
  rest: async (seconds) => {
    await new Promise((r) => setTimeout(r, Number(seconds) * 1000));
    report({ kind: 'rested' });
  },
  quiet: (what) => {
    for (const part of what.split(' ')) {
      quieted.add(part);
      if (part === 'clock') secondTimers.forEach((id) => clearInterval(id));
      if (part === 'paint') document.getElementById('root').style.visibility = 'hidden';
    }
    report({ kind: 'quiet' });
  },
  // Stops the CSS animations whose inline style names `name`, or every one:
  // what the page costs at rest without them. A constructed sheet, since the
  // page's content policy refuses a <style> element without its nonce.
  'no-animations': (name) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(name ? `[style*="${name}"] { animation: none !important; }`
                           : '*, *::before, *::after { animation: none !important; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    const running = document.getAnimations().filter((a) => a.playState === 'running').length;
    report({ kind: 'no-animations', running });
  },
  // Sets the frame rate of every running animation (where the engine lets a page
  // ask for one): what the decorations cost at a lower rate.
  'frame-rate': (args) => {
    const [rate, name] = args.split(' ');
    const animations = document.getAnimations().filter((a) => a.playState === 'running' && (!name || a.animationName === name));
    const supported = animations.length > 0 && 'frameRate' in animations[0];
    if (supported) for (const a of animations) a.frameRate = Number.isNaN(Number(rate)) ? rate : Number(rate);
    report({ kind: 'frame-rate', supported, rates: animations.map((a) => a.frameRate) });
  },
  // The opacity slider once Settings has faded in: its track's colour, its knob's
  // size (its own rule: computed styles do not reach the pseudo-element) and
  // extent, the value line above and the "30%" / "100%" labels below.
  slider: async () => {
    await Promise.all(document.getAnimations().filter((a) => a.animationName === 'fadeIn').map((a) => a.finished));
    await frame();
    const input = document.querySelector('input[aria-label="Opacity"]');
    if (!input) return report({ kind: 'slider', found: false });
    const track = input.getBoundingClientRect();
    const centre = track.top + track.height / 2;
    const rule = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
      .find((r) => r.selectorText?.includes('::-webkit-slider-thumb'));
    const size = rule ? parseFloat(rule.style.height) : 16;
    const labels = [...input.nextElementSibling.children].map((e) => e.getBoundingClientRect().toJSON());
    report({ kind: 'slider', found: true, value: input.value, track: getComputedStyle(input).backgroundColor,
             knobSize: size, knobCentre: [track.right - size / 2, centre], knobTop: centre - size / 2,
             knobBottom: centre + size / 2, valueBottom: input.previousElementSibling.getBoundingClientRect().bottom,
             labelsTop: Math.min(...labels.map((l) => l.top)), labels: input.nextElementSibling.textContent });
  },
  // The running animations: their kind ("CSSAnimation", "CSSTransition", ...), the
  // keyframes' name or the property that changes, and the frame rate asked for
  // (null where the engine offers none).
  animations: () => report({ kind: 'animations', running: document.getAnimations().filter((a) => a.playState === 'running')
    .map((a) => ({ type: a.constructor.name, name: a.animationName ?? a.transitionProperty ?? '',
                   frameRate: 'frameRate' in a ? a.frameRate : null })) }),
  view: async () => report({ kind: 'view', ...(await invoke('probe_view')) }),
  seen: async () => {
    await frame();
    // The counters under their labels, and the count the connection list's head shows.
    const stats = Object.fromEntries(['IN', 'OUT', 'CONN'].map((label) => [label, byText(label)?.nextElementSibling?.textContent ?? null]));
    report({ kind: 'seen', origin: performance.timeOrigin, ...seen, clock: clockText(), stats, listed: connectionCount() });
  },
};
const follow = async () => {
  const lines = String(await invoke('probe_control')).split('\n').filter((l) => l !== '');
  while (done < lines.length) {
    const [name, ...rest] = lines[done++].split(' ');
    sessionStorage.setItem('skd-harness-line', String(done));
    await commands[name]?.(rest.join(' '));
    if (name === 'next') return;
  }
  setTimeout(follow, 50);
};
window.addEventListener('load', async () => {
  await drawn();
  const nav = performance.getEntriesByType('navigation')[0];
  // Milestones of this load, ms after the document's start (origin): its script parsed, its first paint.
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  report({ kind: 'ready', step, at: performance.timeOrigin + performance.now(), origin: performance.timeOrigin,
           loaded: nav ? nav.domContentLoadedEventEnd : null, firstPaint: paint ? paint.startTime : null,
           parsed: nav ? nav.domInteractive : null, inDom,
           assets: performance.getEntriesByType('resource').map((e) => [new URL(e.name).pathname, e.startTime, e.responseEnd]),
           size: [innerWidth, innerHeight], styles: styles(), chart: chart() });
  follow();
});
})();
)js";

}  // namespace

// Wraps the application's asset handler: the harness path is answered here, HTML replies get a
// script tag added, and whatever else the real handler returns goes through unchanged. The page
// under test is thus the real one plus a single tag. The plan is fixed when this is called; a
// later change to the caller's JSON does not reach the page.
AssetHandler page_harness_assets(AssetHandler real, const json& plan) {
    // JSON is also a valid JavaScript expression, so the dumped plan can stand as the constant's
    // value, and the constant has to come first because the script reads PLAN as soon as it runs.
    // As the text is served as a file of its own, a "</script>" inside the plan would not end
    // anything. The dump throws when a string in the plan is not valid UTF-8, so markers with
    // symbols have to be written as UTF-8 bytes.
    std::string script = "const PLAN = " + plan.dump() + ";\n" + kHarnessScript;
    // Both captures are copies, so the handler may outlive this call and its arguments. The script
    // is put together once and the same text answers each request, which matters because every
    // step of a plan reloads the page and asks for it again.
    return [real, script](const std::string& path) -> AssetReply {
        // Searching backwards from position 0 can match at the start alone, so this is a "starts
        // with" test: the path followed by a query such as "?v=1" is answered too, while the same
        // name further inside a longer path is not. The real handler is not asked for this path.
        if (path.rfind(kHarnessPath, 0) == 0) return {200, "text/javascript", {}, script};
        AssetReply reply = real(path);
        // The page keeps its own policy header; a script of its own origin passes it.
        const std::string tag = std::string("<script src=\"") + kHarnessPath + "\"></script>";
        // Compares the beginning of the type, so "text/html; charset=utf-8" counts as HTML just as
        // "text/html" does. Scripts, styles and fonts fail the test and keep their bodies byte for
        // byte.
        if (reply.content_type.rfind("text/html", 0) == 0) {
            // The tag goes right behind the opening head tag, ahead of whatever the head loads,
            // since the script has to replace console, timer and canvas functions before the
            // page's own code takes hold of them. In "<html><head><title>" the match is at 6, and
            // adding the six characters of "<head>" puts the tag at 12. A head tag with attributes
            // does not match; the page is then served without the script, and a test sees no
            // "ready" report.
            if (auto head = reply.body.find("<head>"); head != std::string::npos)
                reply.body.insert(head + 6, tag);
        }
        return reply;
    };
}

// Places the control file beside the report, so "/tmp/s/report.jsonl" gives "/tmp/s/control". The
// location follows from the report's path alone: whoever knows that path, as the application's
// process does, can find the other file without being told a second one.
std::filesystem::path control_file(const std::filesystem::path& report) {
    return report.parent_path() / "control";
}

// Prepares the files and starts the application, but does not wait for the page: the caller does
// that with next("ready"). The order matters. The control file has to be there before a page can
// ask for commands, and the start time has to be taken before the process exists, or part of its
// start would be missing from the figures.
PageRun::PageRun(json plan) {
    report = session.dir() / "report.jsonl";
    // Without a working session nothing is started and app stays null. A constructor cannot fail a
    // test with an ASSERT, so tests check session.failure() themselves before they use the page;
    // code such as run.app->pid() relies on that check having passed.
    if (!session.failure().empty()) return;
    // Opening for writing creates the file, or empties one that exists, and the temporary stream
    // closes it at the end of the statement. It has to start empty because the page counts command
    // lines from the top of the file: a line left in it would be run as the first command.
    std::ofstream(control_file(report)).flush();
    // Wall-clock milliseconds since the epoch, because the page reports its "at" as
    // performance.timeOrigin plus performance.now(), which counts from the same zero. A steady
    // clock would have no common origin with the page. The fraction is kept by counting in double:
    // a start at 1000.0 and a report at 1850.5 give 850.5 ms. A clock set anew between the two
    // would distort the difference.
    started_ms =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The report path is a member, so it needs a named copy in the capture list; naming it plainly
    // would not compile, and capturing this would tie the function to the object. The plan is
    // copied as well. Standard output and error go to two files in the session's folder, where
    // they can still be read after the process has ended.
    app = std::make_unique<ChildProcess>([report = report, plan] { run_real_page_app(report, plan); },
                                         session.env(), session.dir() / "app.out", session.dir() / "app.err");
}

// Reads the file the constructor named for the application's standard error, so the two names have
// to stay the same. Tests add this text to a failed wait, where it may be the sole hint of why no
// report came.
std::string PageRun::stderr_text() const { return read_file(session.dir() / "app.err"); }

// Queues a command and returns at once; the page looks for new lines about every 50 ms and
// finishes one command before it takes the next. The first word names the command and the rest,
// spaces included, is its argument: "press A B" calls press with "A B". A name the page does not
// know is passed over without a report, so waiting for its answer runs into the time limit. A line
// break inside the text would make two commands of it.
void PageRun::send(const std::string& command) {
    // The file is opened to append and closed again within the statement, so the line has left the
    // stream's buffer when send returns. Earlier lines have to stay, because the page remembers
    // how many it has taken: after three commands it goes on with the fourth line, and in a
    // shortened file it would find nothing new.
    std::ofstream(control_file(report), std::ios::app) << command << "\n";
}

// Waits up to 120 seconds for the first report of this kind that lies beyond those already
// consumed. Reports of other kinds in front of it are skipped for good: with "ready" and then
// "found" unread, next("found") passes over "ready", and a later next("ready") waits for a new
// one. So ask in the order in which the page answers. A timeout gives nullopt and consumes
// nothing, which is why the long benchmarks can call this repeatedly inside a longer wait.
std::optional<json> PageRun::next(const std::string& kind) {
    std::optional<json> found;
    wait_until(
        [&] {
            // The whole report is read again on each try, and seen is an index into that full list
            // rather than a file offset. It therefore stays right as long as the report grows at
            // its end and is not rewritten.
            auto lines = read_reports(report);
            for (std::size_t i = seen; i < lines.size(); ++i) {
                // A report without a kind reads as the empty string and is passed over like any
                // other kind. The lookup with a default works on JSON objects; on a line holding a
                // bare number or an array it throws.
                if (lines[i].value("kind", "") != kind) continue;
                // Moves past the match and not just up to it, so the same report is not returned
                // twice. With seen at 4 and the match at index 6, seen becomes 7, and the reports
                // 4 and 5 are out of reach of later calls.
                seen = i + 1;
                found = lines[i];
                return true;
            }
            // seen stays where it was, so the reports of other kinds are looked at again on the
            // next try and are skipped for good once a match comes after them.
            return false;
        },
        120s);
    return found;
}

// Asks once, without waiting for the text to appear. The page first lets two animation frames pass
// and then looks for the text anywhere in what the body displays, so part of a longer word is
// enough and text in an undisplayed element does not count. False stands for "not shown" and also
// for no answer within the limit of next.
bool PageQueries::shown(const std::string& text) {
    run.send("find " + text);
    auto found = run.next("found");
    return found && field(found, "shown") == true;
}

// Asks again until the page shows the text, and hands back the whole answer because callers need
// its "rect", for instance to point at a list row. That box belongs to the last element whose text
// starts with the wanted words, while "shown" is also true for words in the middle of a text. The
// box can then be null although the text was found, so ask for the beginning of an element's text
// when its place matters.
std::optional<json> PageQueries::shows(const std::string& text) {
    std::optional<json> found;
    wait_until(
        [&] {
            // Question and answer are paired within a single try. Sending several questions ahead
            // would leave old answers in the report, and a later call would take one of them for
            // the present state of the page.
            run.send("find " + text);
            found = run.next("found");
            return found && field(found, "shown") == true;
        },
        120s);
    // After the deadline found may still hold the last answer, one that says the text is not
    // shown. Checking it again turns that case into nullopt, so a result with a value always means
    // that the text was there.
    return found && field(found, "shown") == true ? found : std::nullopt;
}

// Repeats the single question until its answer is no. The match is on any part of the displayed
// text, so "proc1" is not gone while "proc10.exe" is still listed; choose words that nothing else
// on the page contains.
bool PageQueries::gone(const std::string& text) {
    return wait_until([&] { return !shown(text); }, 120s);
}

// Clicks the first button whose text starts with the label and whose centre the pointer could
// reach, so a button covered by an open overlay is not pressed and the result is false. There is a
// single try: wait for the button with shows first if it may still be missing. The page reports
// two animation frames after the click, which gives its handlers time to run, but content that
// arrives later still needs a wait of its own.
bool PageQueries::press(const std::string& label) {
    run.send("press " + label);
    auto pressed = run.next("pressed");
    return pressed && field(pressed, "found") == true;
}

// Collects the content policy violations, logged errors, uncaught exceptions and unhandled
// rejections since the page's first load. It reads the report from the top and ignores seen, so it
// also finds what next has skipped, and calling it changes nothing for later waits. Tests compare
// the result with an empty list, so a failure prints the complete JSON of each problem. Call it at
// the end of a test, since it sees just what was reported up to then.
std::vector<std::string> PageRun::problems() const {
    std::vector<std::string> out;
    for (const json& line : read_reports(report)) {
        const std::string kind = line.value("kind", "");
        // Warnings are the one console level left out: level "warn" is dropped, while "error",
        // "uncaught" and "rejection" are kept. A console report without a level reads as the empty
        // string, which is not "warn", and so counts as a problem too.
        if (kind == "csp" || (kind == "console" && line.value("level", "") != "warn"))
            out.push_back(line.dump());
    }
    return out;
}

// Waits up to 120 seconds for the window to have exactly this width and height, as it may exist at
// another size first. With 580 by 700 wanted, a window of 500 by 700 is looked up again until it
// changes. The position in the result comes from the same lookup as the size, so a window moved
// afterwards has to be looked up anew.
std::optional<XWindow> PageRun::window_of_size(Size size) {
    std::optional<XWindow> window;
    // Tests for a window before reading its size, since a lookup can come back empty. It refers to
    // the variable above, so it judges whichever lookup was stored last.
    auto matches = [&] { return window && window->width == size.width && window->height == size.height; };
    wait_until(
        [&] {
            // Each try replaces the previous result, even with an empty one, so a window that has
            // disappeared in the meantime is not returned from an earlier lookup.
            window = find_window(env(), "Skelvardune", true);
            return matches();
        },
        120s);
    // The wait may have ended at its deadline with a window of the wrong size still stored. The
    // second check keeps that one from being returned as if it fitted.
    return matches() ? window : std::nullopt;
}

// Writes a picture of the window, as the name plus ".png", to a folder in the build tree, where it
// outlasts the session's own folder. It is an aid for people and not a check: with no window it
// returns without a picture or an error. The window is looked up once, so call this after the page
// is known to be up.
void PageRun::screenshot(const std::string& name) {
    const auto folder = std::filesystem::path(SKD_BINARY_DIR) / "test-artifacts";
    auto window = find_window(env(), "Skelvardune", true);
    if (!window) return;
    // A window the page has not drawn yet is a single flat colour, so more than one colour is
    // taken as the sign that something was painted. The outcome is not looked at: after 120
    // seconds the picture is taken anyway, and a blank one then shows what was on the screen.
    wait_until([&] { return window_colours(env(), window->id) > 1; }, 120s);
    // The import program does not make missing folders, so the folder has to exist first. Making
    // it again for a second screenshot is not an error.
    std::filesystem::create_directories(folder);
    // Runs with the session's environment, so that import connects to the display the window is on
    // and not to that of the person running the tests. Its result is not looked at.
    capture_output({"import", "-window", window->id, (folder / (name + ".png")).string()}, env());
}

}  // namespace skd::test
