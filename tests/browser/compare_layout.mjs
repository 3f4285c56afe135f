// Whether a page looks the same in two places: typically opened live from
// the web server and opened from the mirror, in headless Chromium.
//
//   node tests/browser/compare_layout.mjs EXPECTED ACTUAL [--tolerance PX] [--pixels FRACTION]
//        [--report FILE]
//
// EXPECTED and ACTUAL each name a page: an http or https URL on a loopback
// address (127.0.0.1, [::1] or localhost), or a file (a path or a file://
// URL). A page from a server may load only from that server's origin; a
// page from a file only from the disk. Every other request is aborted
// inside the browser and listed, so the comparison never reaches past the
// loopback server.
//
// Both pages are opened in the same viewport (800 by 600 CSS pixels, one
// device pixel each); after the load event the check waits, within bounds,
// until every request the page started has ended and its fonts are ready.
// Then two things are compared:
// - The box of every element of the document (the <html> element and
//   everything in <body>), from getBoundingClientRect, in page coordinates.
//   Elements are matched by their place in the tree ("html > body > nav >
//   ul > li:nth-of-type(3) > a"), so that rewritten attributes do not count.
//   A box whose left, top, width or height differs by more than
//   --tolerance (default 0.5) CSS pixels fails, as does an element only one
//   side has.
// - A screenshot of each whole page: a pixel differs when one of its
//   channels differs by more than 16 of 255, and more than --pixels
//   (default 0, a share of the pixels) differing fails. A page of another
//   size fails too. The report names where they differ: every element whose
//   box holds more differing pixels than its children's boxes together.
// The second catches what leaves every box in place: a background image or
// an icon drawn by a stylesheet that failed to load. The documents inside
// frames and iframes are not walked for boxes; what they show is in the
// screenshot.
//
// The report goes to standard output, and with --report to FILE as well.
// Failures start with "FAIL ". Exit status: 0 when the pages match, 1 when
// they differ, 2 when the comparison could not run.

import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { closeChromium, findChromium, launchChromium, within } from './chromium.mjs';
import {
  EXIT_FAILED,
  EXIT_OK,
  fail,
  failureCount,
  finish,
  note,
  setReportFile,
  unusable,
} from './report.mjs';

const PAGE_TIMEOUT_MS = 10_000;
const SETTLE_TIMEOUT_MS = 10_000;
const WHOLE_CHECK_MS = 60_000;
const VIEWPORT = { width: 800, height: 600 };
const CHANNEL_THRESHOLD = 16;
// A page that differs everywhere would otherwise list every element.
const MAX_LISTED = 40;

const LOOPBACK = new Set(['127.0.0.1', '[::1]', 'localhost']);

// A page as given on the command line: its URL and what it may load.
function side(label, text) {
  if (/^https?:/i.test(text)) {
    let url;
    try {
      url = new URL(text);
    } catch {
      unusable(`not a URL: ${text}`);
    }
    if (!LOOPBACK.has(url.hostname)) unusable(`${label}: ${text} is not on a loopback address`);
    return { label, url: url.href, allowed: (u) => u.origin === url.origin };
  }
  const file = text.startsWith('file:') ? new URL(text) : pathToFileURL(path.resolve(text));
  return { label, url: file.href, allowed: (u) => u.protocol === 'file:' };
}

function parseArguments(argv) {
  const positional = [];
  let tolerance = 0.5;
  let pixels = 0;
  const number = (word, value) => {
    const n = Number(value);
    if (value === undefined || !Number.isFinite(n) || n < 0) unusable(`${word} wants a number of 0 or more, not ${value}`);
    return n;
  };
  for (let i = 0; i < argv.length; ++i) {
    const word = argv[i];
    if (word === '--report' && i + 1 < argv.length) setReportFile(argv[++i]);
    else if (word === '--tolerance') tolerance = number(word, argv[++i]);
    else if (word === '--pixels') pixels = number(word, argv[++i]);
    else if (word.startsWith('--')) unusable(`unknown option ${word}`);
    else positional.push(word);
  }
  if (positional.length !== 2)
    unusable('usage: compare_layout.mjs EXPECTED ACTUAL [--tolerance PX] [--pixels FRACTION] [--report FILE]');
  return { expected: side('expected', positional[0]), actual: side('actual', positional[1]), tolerance, pixels };
}

// Every element's place in the tree, a label to know it by, its box and its
// parent's index, read in the page.
function readBoxes() {
  const place = (e) => {
    const parent = e.parentElement;
    if (!parent) return e.localName;
    const same = [...parent.children].filter((c) => c.localName === e.localName);
    return same.length > 1 ? `${e.localName}:nth-of-type(${same.indexOf(e) + 1})` : e.localName;
  };
  const elements = [document.documentElement, ...(document.body ? [document.body, ...document.body.querySelectorAll('*')] : [])];
  const index = new Map(elements.map((e, i) => [e, i]));
  const paths = new Map();
  return elements.map((e) => {
    const parentPath = e.parentElement ? paths.get(e.parentElement) : null;
    const where = parentPath ? `${parentPath} > ${place(e)}` : place(e);
    paths.set(e, where);
    const r = e.getBoundingClientRect();
    let label = '';
    if (e.id) label = ` #${e.id}`;
    else if (e.classList.length > 0) label = ` .${[...e.classList].join('.')}`;
    return {
      path: where,
      label,
      parent: e.parentElement && index.has(e.parentElement) ? index.get(e.parentElement) : -1,
      box: { x: r.left + window.scrollX, y: r.top + window.scrollY, width: r.width, height: r.height },
    };
  });
}

function boxText(b) {
  const n = (v) => String(Math.round(v * 100) / 100);
  return `${n(b.x)},${n(b.y)} ${n(b.width)}x${n(b.height)}`;
}

// Opens one side in a context of its own and returns its boxes and a
// screenshot, or null when it cannot be opened.
async function capture(browser, s) {
  const context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1 });
  await context.route((u) => !s.allowed(u), (route) => route.abort('blockedbyclient'));
  const page = await context.newPage();
  page.setDefaultTimeout(PAGE_TIMEOUT_MS);
  const inflight = new Set();
  let settled = null;
  page.on('request', (r) => inflight.add(r));
  const ended = (r) => {
    inflight.delete(r);
    if (inflight.size === 0 && settled !== null) settled();
  };
  page.on('requestfinished', ended);
  page.on('requestfailed', (r) => {
    const allowed = s.allowed(new URL(r.url()));
    note(`${s.label}: ${allowed ? 'failed' : 'aborted'} ${r.url()} (${r.resourceType()}${allowed ? `, ${r.failure()?.errorText}` : ''})`);
    ended(r);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) note(`${s.label}: ${response.status()} for ${response.url()}`);
  });
  try {
    await page.goto(s.url, { waitUntil: 'load', timeout: PAGE_TIMEOUT_MS });
  } catch (error) {
    fail(`${s.label}: ${s.url} cannot be opened, ${error.message.split('\n')[0]}`);
    return null;
  }
  if (inflight.size > 0) {
    const done = await within(
      SETTLE_TIMEOUT_MS,
      new Promise((resolve) => {
        settled = resolve;
      }),
    );
    if (!done) fail(`${s.label}: still loading ${[...inflight].map((r) => r.url()).join(', ')} after ${SETTLE_TIMEOUT_MS} ms`);
  }
  if (!(await within(SETTLE_TIMEOUT_MS, page.evaluate(() => document.fonts.ready.then(() => undefined)))))
    fail(`${s.label}: its fonts are not ready after ${SETTLE_TIMEOUT_MS} ms`);
  const boxes = await page.evaluate(readBoxes);
  const shot = await page.screenshot({ fullPage: true, animations: 'disabled', caret: 'hide', timeout: PAGE_TIMEOUT_MS });
  note(`${s.label}: ${s.url}, ${boxes.length} elements`);
  await context.close();
  return { boxes, shot };
}

function compareBoxes(expected, actual, tolerance) {
  const byPath = new Map(actual.map((e) => [e.path, e]));
  const differing = [];
  for (const e of expected) {
    const a = byPath.get(e.path);
    byPath.delete(e.path);
    if (a === undefined) {
      differing.push(`element ${e.path}${e.label}: only on expected, at ${boxText(e.box)}`);
      continue;
    }
    const off = ['x', 'y', 'width', 'height'].some((k) => Math.abs(e.box[k] - a.box[k]) > tolerance);
    if (off) differing.push(`element ${e.path}${e.label}: ${boxText(e.box)} on expected, ${boxText(a.box)} on actual`);
  }
  for (const a of byPath.values()) differing.push(`element ${a.path}${a.label}: only on actual, at ${boxText(a.box)}`);
  for (const line of differing.slice(0, MAX_LISTED)) fail(line);
  if (differing.length > MAX_LISTED) fail(`and ${differing.length - MAX_LISTED} more elements differ`);
  note(`boxes: ${expected.length} elements compared within ${tolerance} px, ${differing.length} differ`);
}

// Runs in a blank page: decodes both screenshots, marks the pixels that
// differ, and counts them inside each element's box (a summed-area table
// makes each count four look-ups).
async function diffInPage({ first, second, boxes, threshold }) {
  const load = (src) =>
    new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve(image);
      image.onerror = () => reject(new Error('a screenshot cannot be decoded'));
      image.src = src;
    });
  const [a, b] = await Promise.all([load(first), load(second)]);
  const width = Math.min(a.width, b.width);
  const height = Math.min(a.height, b.height);
  const pixels = (image) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(image, 0, 0);
    return context.getImageData(0, 0, width, height).data;
  };
  const pa = pixels(a);
  const pb = pixels(b);
  const sums = new Int32Array((width + 1) * (height + 1));
  let differing = 0;
  for (let y = 0; y < height; ++y) {
    let row = 0;
    for (let x = 0; x < width; ++x) {
      const i = (y * width + x) * 4;
      let off = false;
      for (let c = 0; c < 4 && !off; ++c) off = Math.abs(pa[i + c] - pb[i + c]) > threshold;
      if (off) ++row, ++differing;
      sums[(y + 1) * (width + 1) + x + 1] = sums[y * (width + 1) + x + 1] + row;
    }
  }
  const inBox = ({ x, y, width: w, height: h }) => {
    const x0 = Math.max(0, Math.min(width, Math.floor(x)));
    const y0 = Math.max(0, Math.min(height, Math.floor(y)));
    const x1 = Math.max(0, Math.min(width, Math.ceil(x + w)));
    const y1 = Math.max(0, Math.min(height, Math.ceil(y + h)));
    const at = (px, py) => sums[py * (width + 1) + px];
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
  };
  return {
    sizes: [`${a.width}x${a.height}`, `${b.width}x${b.height}`],
    compared: width * height,
    differing,
    counts: boxes.map(inBox),
  };
}

async function comparePixels(browser, expected, actual, bound) {
  const context = await browser.newContext();
  await context.route(() => true, (route) => route.abort('blockedbyclient'));
  const page = await context.newPage();
  page.setDefaultTimeout(PAGE_TIMEOUT_MS);
  const dataUrl = (shot) => `data:image/png;base64,${shot.toString('base64')}`;
  const result = await page.evaluate(diffInPage, {
    first: dataUrl(expected.shot),
    second: dataUrl(actual.shot),
    boxes: expected.boxes.map((e) => e.box),
    threshold: CHANNEL_THRESHOLD,
  });
  await context.close();
  if (result.sizes[0] !== result.sizes[1])
    fail(`screenshot: ${result.sizes[0]} on expected, ${result.sizes[1]} on actual`);
  const share = result.compared === 0 ? 0 : result.differing / result.compared;
  const percent = (v) => `${Math.round(v * 1e6) / 1e4}%`;
  note(`pixels: ${result.differing} of ${result.compared} differ (${percent(share)}), bound ${percent(bound)}`);
  if (share <= bound) return;
  const childSums = new Array(expected.boxes.length).fill(0);
  expected.boxes.forEach((e, i) => {
    if (e.parent >= 0) childSums[e.parent] += result.counts[i];
  });
  const where = expected.boxes
    .map((e, i) => ({ e, own: result.counts[i], more: result.counts[i] - childSums[i] }))
    .filter((w) => w.more > 0)
    .sort((p, q) => q.own - p.own);
  fail(`pixels: ${result.differing} of ${result.compared} differ (${percent(share)}), more than ${percent(bound)}`);
  for (const w of where.slice(0, MAX_LISTED)) fail(`pixels differ in ${w.e.path}${w.e.label}: ${w.own} at ${boxText(w.e.box)}`);
  if (where.length > MAX_LISTED) fail(`and ${where.length - MAX_LISTED} more elements hold differing pixels`);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const watchdog = setTimeout(() => unusable(`the whole comparison took longer than ${WHOLE_CHECK_MS} ms`), WHOLE_CHECK_MS);
  watchdog.unref();
  const executable = findChromium();
  if (executable === null) unusable('no chromium on PATH, and QUILLMERE_CHROMIUM is not set');
  note(`chromium: ${executable}`);
  let browser;
  try {
    browser = await launchChromium(executable);
  } catch (error) {
    unusable(`chromium did not start: ${error.message.split('\n')[0]}`);
  }
  const expected = await capture(browser, options.expected);
  const actual = await capture(browser, options.actual);
  if (expected !== null && actual !== null) {
    compareBoxes(expected.boxes, actual.boxes, options.tolerance);
    await comparePixels(browser, expected, actual, options.pixels);
  }
  await closeChromium(browser);
  clearTimeout(watchdog);
  const failed = failureCount();
  finish(failed === 0 ? EXIT_OK : EXIT_FAILED, `summary: ${failed === 0 ? 'the pages match' : `${failed} failures`}`);
}

main().catch((error) => unusable(`the comparison broke: ${error.stack ?? error}`));
