// The mirror and its two maps as a person meets them: opened offline in
// headless Chromium, every link of the local map followed, and everything
// the pages ask for loaded from the disk.
//
//   node tests/browser/check_mirror.mjs MIRROR ORIGIN[,ORIGIN...] [--entries N] [--report FILE]
//
// MIRROR is the run's local path (the folder with locindex.html and
// mapindex.html), ORIGIN the site it was mirrored from, "http://host:port";
// a crawl that went from one origin to another (a redirection from http to
// https) names each, separated by commas.
// The report goes to standard output, and with --report to FILE as well.
// Exit status: 0 when nothing failed, 1 when something did, 2 when the check
// itself could not run (arguments, no Chromium, a launch that failed, the
// whole check out of time).
//
// The rule for "no file the pages ask for fails to load":
// - Asked for means requested by Chromium while it opens a page: the
//   document itself, its images and background, the documents of its frames
//   and iframes and, in turn, theirs. Each such file:// request must name a
//   regular file inside MIRROR and be read without error. A file outside
//   MIRROR fails too, since the copy would break once moved, and so does a
//   directory, which a browser shows as a listing instead of a page.
// - A local link is an <a href> or <area href> that resolves to file://.
//   Following one is opening it as above. Starting from the local map's
//   <Go> links, every local link of every page opened (frames included) is
//   followed, each file once.
// - Nothing else is followed or fetched. A request that is not file:// (a
//   refused host, a form's action on the original server) is aborted inside
//   the browser, and fails the check only when it asks the original server
//   for one of the mirror's own documents, a URL the remote map lists: the
//   page should have been rewritten to load the copy. Links to mailto:,
//   javascript: and other hosts are listed as left alone.
// - A page that leads on by itself (a meta refresh, which the mirror leaves
//   where a URL redirected) must take the browser to the file it names,
//   which is then opened as a local link in its turn; a page that leads to
//   another site is left alone there.
// - What no browser acts on is not asked for and not judged here: an iframe
//   after a frameset (HTML parsers drop it), a link inside a comment. The
//   end-to-end tests check the raw text of the pages for those.
//
// The maps are HTML fragments, so they are opened and read through the DOM:
// each entry is an <li> of the top list holding its <Go> link, an anchor
// named after the local file and an <ol> of the references found in the
// document. Both maps must have the same entries in the same order (with
// --entries, exactly N), every in-page link (#name) must name an anchor of
// its map, every file in MIRROR must be the <Go> target of a local map
// entry (but the maps and the record of stylesheet references the program
// keeps at the top), and every <Go> link of the remote map must be an ORIGIN followed by
// a path. No link of the remote map may resolve to file://: it names the
// original URLs, and it is never followed, since that would reach the server.
//
// Every wait is bounded: the launch, each page, the requests a page starts,
// and the whole check.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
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
// After the load event, the requests a page started must all have ended
// within this time.
const SETTLE_TIMEOUT_MS = 10_000;
const WHOLE_CHECK_MS = 60_000;

function parseArguments(argv) {
  const positional = [];
  let entries = null;
  for (let i = 0; i < argv.length; ++i) {
    const word = argv[i];
    if (word === '--report' && i + 1 < argv.length) setReportFile(argv[++i]);
    else if (word === '--entries' && i + 1 < argv.length) {
      entries = Number(argv[++i]);
      if (!Number.isInteger(entries) || entries < 0) unusable(`--entries wants a count, not ${argv[i]}`);
    } else if (word.startsWith('--')) unusable(`unknown option ${word}`);
    else positional.push(word);
  }
  if (positional.length !== 2)
    unusable('usage: check_mirror.mjs MIRROR ORIGIN[,ORIGIN...] [--entries N] [--report FILE]');
  const mirror = path.resolve(positional[0]);
  const origins = positional[1].split(',').map((text) => {
    let origin;
    try {
      origin = new URL(text);
    } catch {
      unusable(`not a URL: ${text}`);
    }
    if (!/^https?:$/.test(origin.protocol)) unusable(`not an http origin: ${text}`);
    return origin.origin;
  });
  return { mirror, origins, entries };
}

function withoutFragment(url) {
  const u = new URL(url);
  u.hash = '';
  return u.href;
}

class Check {
  constructor({ mirror, origins, entries }) {
    this.mirror = mirror;
    this.origins = origins;
    this.expectedEntries = entries;
    this.mirrorUrl = pathToFileURL(mirror + path.sep).href;
    this.queue = [];
    this.queued = new Set();
    this.leftAlone = new Set();
    this.loaded = new Set();
    this.opened = 0;
    // The original URLs of the mirror's documents, from the remote map.
    this.mirroredUrls = new Set();
    // The requests of the page being opened that have not ended yet.
    this.inflight = new Set();
    this.settled = null;
    this.current = null;
    this.context = null;
    this.page = null;
  }

  // A file:// URL as the report names it: relative to the mirror when inside.
  name(url) {
    if (!url) return '(none)';
    if (!url.startsWith('file:')) return url;
    const file = fileURLToPath(url);
    return this.inside(file) ? path.relative(this.mirror, file) : file;
  }

  inside(file) {
    return file.startsWith(this.mirror + path.sep);
  }

  // The document that asked for a request: a frame's own document is asked
  // for by the one holding the frame.
  asker(request) {
    const frame = request.isNavigationRequest() ? request.frame().parentFrame() : request.frame();
    const url = frame?.url();
    return url && url.startsWith('file:') ? this.name(url) : this.name(this.current);
  }

  // Why a file:// URL cannot be a page of the mirror, or null when it can.
  notAPage(url) {
    const file = fileURLToPath(url);
    if (!this.inside(file)) return 'outside the mirror';
    try {
      if (!fs.statSync(file).isFile()) return 'not a file';
    } catch {
      // Chromium reports a missing file itself.
    }
    return null;
  }

  opening(request, page) {
    return request.isNavigationRequest() && request.frame() === page.mainFrame();
  }

  watch(page) {
    // A tab given up after a failed navigation may still report; what it
    // says belongs to no page being opened.
    const mine = () => page === this.page;
    page.on('request', (request) => {
      if (!mine()) return;
      this.inflight.add(request);
      const url = request.url();
      // The page being opened was judged before it was asked for.
      if (!url.startsWith('file:') || this.opening(request, page)) return;
      const why = this.notAPage(url);
      if (why !== null) fail(`${this.name(url)}: ${why} (${request.resourceType()}, asked for by ${this.asker(request)})`);
    });
    const ended = (request) => {
      this.inflight.delete(request);
      if (this.inflight.size === 0 && this.settled !== null) this.settled();
    };
    page.on('requestfinished', (request) => {
      if (!mine()) return;
      const url = request.url();
      if (url.startsWith('file:')) this.loaded.add(withoutFragment(url));
      ended(request);
    });
    page.on('requestfailed', (request) => {
      if (!mine()) return;
      const url = request.url();
      if (url.startsWith('file:')) {
        // A page that cannot be opened at all is reported by open(), with
        // the link it was followed from.
        if (!this.opening(request, page))
          fail(`${this.name(url)}: ${request.failure()?.errorText} (${request.resourceType()}, asked for by ${this.asker(request)})`);
      } else if (this.mirroredUrls.has(withoutFragment(url))) {
        fail(`${url}: asked of the original server though the mirror holds it (${request.resourceType()}, asked for by ${this.asker(request)})`);
      } else {
        this.leftAlone.add(`${url} (${request.resourceType()} request aborted, asked for by ${this.asker(request)})`);
      }
      ended(request);
    });
  }

  // Waits, within a bound, until every request the page started has ended.
  async settle() {
    if (this.inflight.size === 0) return true;
    const done = await within(
      SETTLE_TIMEOUT_MS,
      new Promise((resolve) => {
        this.settled = resolve;
      }),
    );
    this.settled = null;
    return done;
  }

  async newPage() {
    if (this.page) await this.page.close();
    this.page = await this.context.newPage();
    this.page.setDefaultTimeout(PAGE_TIMEOUT_MS);
    this.watch(this.page);
  }

  // Opens url as the document of the page; false when it could not be
  // opened, or must not be, 'led on' when it took the browser to another
  // file (whose links are that file's, read when it is opened in turn),
  // 'downloaded' when the browser saves it instead of showing it.
  async open(url, from) {
    const why = this.notAPage(url);
    if (why !== null) {
      fail(`${this.name(url)}: ${why} (link from ${from})`);
      return false;
    }
    this.current = url;
    ++this.opened;
    try {
      await this.page.goto(url, { waitUntil: 'load', timeout: PAGE_TIMEOUT_MS });
    } catch (error) {
      const why = error.message.split('\n')[0];
      // A file the browser saves rather than shows (a font, an archive) is
      // opened as a person would open it: it is read from the disk whole.
      const downloaded = why.includes('Download is starting') && this.readable(url);
      if (downloaded) {
        this.loaded.add(withoutFragment(url));
        note(`downloaded ${this.name(url)} (link from ${from})`);
      } else {
        fail(`${this.name(url)}: cannot be opened, ${why} (link from ${from})`);
      }
      // The error page Chromium goes on to show would cut into the next
      // navigation, so the next page starts in a tab of its own.
      await this.settle();
      this.inflight.clear();
      await this.newPage();
      return downloaded ? 'downloaded' : false;
    }
    // A font is asked for once the page is laid out, which may be after the
    // load event: its load is awaited too, or the next page would cut it off.
    // (A page that leads on is waited for by ledOn.)
    if (this.refreshTarget(url) === null) await this.fontsLoaded();
    if (!(await this.settle())) {
      const pending = [...this.inflight].map((r) => this.name(r.url())).join(', ');
      fail(`${this.name(url)}: still loading ${pending} after ${SETTLE_TIMEOUT_MS} ms`);
      this.inflight.clear();
    }
    this.loaded.add(withoutFragment(url));
    note(`opened ${this.name(url)} (link from ${from})`);
    return (await this.ledOn(url, from)) ? 'led on' : true;
  }

  // Waits, within the page's bound, until the fonts the page asked for have
  // loaded or failed; a page that led on meanwhile has nothing to wait for.
  async fontsLoaded() {
    let timer;
    try {
      await Promise.race([
        this.page.evaluate(() => document.fonts.ready.then(() => true)),
        new Promise((resolve) => {
          timer = setTimeout(resolve, PAGE_TIMEOUT_MS);
        }),
      ]);
    } catch {
      // the page went on to another document
    } finally {
      clearTimeout(timer);
    }
  }

  // Whether the file:// url names a file of the mirror that reads whole.
  readable(url) {
    try {
      fs.readFileSync(fileURLToPath(url));
      return true;
    } catch {
      return false;
    }
  }

  // Where the file behind url leads by itself, as an absolute URL: the
  // target of its meta refresh, or null when it has none.
  refreshTarget(url) {
    let text = '';
    try {
      text = fs.readFileSync(fileURLToPath(url), 'latin1');
    } catch {
      return null;
    }
    const meta = /<meta\s[^>]*http-equiv\s*=\s*["']?refresh["']?[^>]*>/i.exec(text);
    const content = meta && /content\s*=\s*(["'])\s*\d*\s*;\s*url\s*=\s*([^"']*)\1/i.exec(meta[0]);
    if (!content) return null;
    const target = content[2].replace(/&amp;/g, '&').replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>');
    try {
      return new URL(target, url).href;
    } catch {
      fail(`${this.name(url)}: its refresh names no URL: ${target}`);
      return null;
    }
  }

  // After url was opened: when it leads on by itself, waits until the
  // browser is there. True when it led on (the target is queued), false when
  // it stays.
  async ledOn(url, from) {
    const target = this.refreshTarget(url);
    if (target === null) return false;
    if (!target.startsWith('file:')) {
      this.leftAlone.add(`${target} (refresh of ${this.name(url)})`);
      return false;
    }
    try {
      await this.page.waitForURL(target, { waitUntil: 'load', timeout: PAGE_TIMEOUT_MS });
    } catch (error) {
      fail(`${this.name(url)}: does not lead to ${this.name(target)}, ${error.message.split('\n')[0]} (link from ${from})`);
      await this.settle();
      this.inflight.clear();
      await this.newPage();
      return true;
    }
    await this.settle();
    note(`${this.name(url)} leads to ${this.name(target)}`);
    this.follow(target, this.name(url));
    return true;
  }

  follow(url, from) {
    if (!url.startsWith('file:')) {
      this.leftAlone.add(`${url} (link in ${from})`);
      return;
    }
    const target = withoutFragment(url);
    if (this.queued.has(target)) return;
    this.queued.add(target);
    this.queue.push({ url: target, from });
  }

  // Reads one map's entries and links through the DOM of the page it is
  // opened in.
  async readMap() {
    return this.page.evaluate(() => {
      const entries = [...document.querySelectorAll('ul > li')].map((li) => {
        const go = li.querySelector(':scope > a[href]');
        const anchor = li.querySelector(':scope > a[name]');
        return {
          go: go ? go.href : null,
          name: anchor ? anchor.getAttribute('name') : null,
          references: li.querySelectorAll(':scope > ol > li').length,
          hasList: li.querySelector(':scope > ol') !== null,
        };
      });
      const names = new Set([...document.querySelectorAll('a[name]')].map((a) => a.getAttribute('name')));
      const links = [...document.querySelectorAll('a[href]')].map((a) => {
        const raw = a.getAttribute('href');
        const inPage = raw.startsWith('#');
        let anchorFound = false;
        if (inPage) {
          const wanted = raw.slice(1);
          let decoded = wanted;
          try {
            decoded = decodeURIComponent(wanted);
          } catch {
            // a name with a stray percent sign is matched as written
          }
          anchorFound = names.has(wanted) || names.has(decoded);
        }
        return { raw, href: a.href, inPage, anchorFound };
      });
      return { entries, links };
    });
  }

  checkMapShape(file, map) {
    if (map.entries.length === 0) fail(`${file}: no entries`);
    map.entries.forEach((entry, i) => {
      const which = `${file} entry ${i + 1} (${entry.name ?? 'unnamed'})`;
      if (entry.go === null) fail(`${which}: no <Go> link`);
      if (entry.name === null) fail(`${which}: no anchor naming its local file`);
      if (!entry.hasList) fail(`${which}: no <ol> of references`);
    });
    for (const link of map.links)
      if (link.inPage && !link.anchorFound) fail(`${file}: in-page link ${link.raw} names no anchor of the map`);
    const references = map.entries.reduce((sum, e) => sum + e.references, 0);
    note(`map ${file}: ${map.entries.length} entries, ${references} references`);
    if (this.expectedEntries !== null && map.entries.length !== this.expectedEntries)
      fail(`${file}: ${map.entries.length} entries, ${this.expectedEntries} expected (one per processed document)`);
  }

  async checkMaps() {
    const local = pathToFileURL(path.join(this.mirror, 'locindex.html')).href;
    const remote = pathToFileURL(path.join(this.mirror, 'mapindex.html')).href;
    if (!(await this.open(remote, 'the command line'))) return false;
    const remoteMap = await this.readMap();
    this.checkMapShape('mapindex.html', remoteMap);
    for (const entry of remoteMap.entries) {
      if (entry.go === null) continue;
      if (!this.origins.some((origin) => entry.go.startsWith(origin + '/')))
        fail(`mapindex.html: <Go> link ${entry.go} is not an original URL of ${this.origins.join(' or ')}`);
      else this.mirroredUrls.add(withoutFragment(entry.go));
    }
    const goLinks = new Set(remoteMap.entries.map((e) => e.go));
    for (const link of remoteMap.links)
      if (!link.inPage && !goLinks.has(link.href) && link.href.startsWith('file:'))
        fail(`mapindex.html: link ${link.raw} names a local file instead of an original URL`);

    if (!(await this.open(local, 'the command line'))) return false;
    const localMap = await this.readMap();
    this.checkMapShape('locindex.html', localMap);
    for (const entry of localMap.entries) {
      if (entry.go === null) continue;
      if (!entry.go.startsWith(this.mirrorUrl)) fail(`locindex.html: <Go> link ${entry.go} is not a file of the mirror`);
      this.follow(entry.go, 'locindex.html');
    }
    for (const link of localMap.links) if (!link.inPage) this.follow(link.href, 'locindex.html');

    // Both maps are written entry by entry as each document is processed.
    const count = Math.max(localMap.entries.length, remoteMap.entries.length);
    for (let i = 0; i < count; ++i) {
      const l = localMap.entries[i]?.name;
      const r = remoteMap.entries[i]?.name;
      if (l !== r) {
        fail(`the maps disagree from entry ${i + 1} on: ${l ?? '(none)'} in locindex.html, ${r ?? '(none)'} in mapindex.html`);
        break;
      }
    }

    const mapped = new Set(localMap.entries.filter((e) => e.go !== null).map((e) => withoutFragment(e.go)));
    for (const file of filesBelow(this.mirror)) {
      const url = pathToFileURL(file).href;
      if (file === fileURLToPath(local) || file === fileURLToPath(remote)) continue;
      if (file === path.join(this.mirror, '.quillmere-stylesheets')) continue;
      if (!mapped.has(url)) fail(`${this.name(url)}: in the mirror but no entry of locindex.html links it`);
    }
    return true;
  }

  async followAll() {
    while (this.queue.length > 0) {
      const { url, from } = this.queue.shift();
      const opened = await this.open(url, from);
      if (opened !== true) continue;
      const here = this.name(url);
      for (const frame of this.page.frames()) {
        // A frame that shows an error page or a listing has been judged
        // already, and its links are not the mirror's.
        if (!frame.url().startsWith('file:') || this.notAPage(frame.url()) !== null) continue;
        let hrefs = [];
        try {
          hrefs = await frame.evaluate(() => [...document.querySelectorAll('a[href], area[href]')].map((a) => a.href));
        } catch (error) {
          fail(`${this.name(frame.url())}: its links cannot be read, ${error.message.split('\n')[0]}`);
        }
        const where = frame === this.page.mainFrame() ? here : `${this.name(frame.url())} (a frame of ${here})`;
        for (const href of hrefs) this.follow(href, where);
      }
    }
  }
}

function filesBelow(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesBelow(full));
    else out.push(full);
  }
  return out.sort();
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const watchdog = setTimeout(
    () => unusable(`the whole check took longer than ${WHOLE_CHECK_MS} ms`),
    WHOLE_CHECK_MS,
  );
  watchdog.unref();

  note(`mirror: ${options.mirror}`);
  note(`origin: ${options.origins.join(', ')}`);
  for (const map of ['locindex.html', 'mapindex.html'])
    if (!fs.existsSync(path.join(options.mirror, map))) unusable(`no ${map} in ${options.mirror}`);
  const executable = findChromium();
  if (executable === null) unusable('no chromium on PATH, and QUILLMERE_CHROMIUM is not set');
  note(`chromium: ${executable}`);

  let browser;
  try {
    browser = await launchChromium(executable);
  } catch (error) {
    unusable(`chromium did not start: ${error.message.split('\n')[0]}`);
  }

  const check = new Check(options);
  check.context = await browser.newContext();
  // Only the disk is meant to be read; anything else is stopped before it
  // leaves the browser and judged in requestfailed.
  await check.context.route((url) => url.protocol !== 'file:', (route) => route.abort('blockedbyclient'));
  await check.newPage();

  if (await check.checkMaps()) await check.followAll();
  for (const line of [...check.leftAlone].sort()) note(`left alone ${line}`);
  for (const url of [...check.loaded].sort()) note(`loaded ${check.name(url)}`);

  await closeChromium(browser);
  clearTimeout(watchdog);
  finish(
    failureCount() === 0 ? EXIT_OK : EXIT_FAILED,
    `summary: ${check.opened} pages opened, ${check.loaded.size} files loaded, ${failureCount()} failures`,
  );
}

main().catch((error) => unusable(`the check broke: ${error.stack ?? error}`));
