// Finding and starting the headless Chromium that the browser checks run
// pages in, the same way for each of them.

import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const LAUNCH_TIMEOUT_MS = 30_000;

// Without the background-networking flags Chromium keeps trying hosts that
// a closed or offline machine refuses; a check must touch only what it
// allows.
const CHROMIUM_FLAGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The user's own Chromium may live anywhere, so a setting names it first;
// otherwise the first one on PATH.
export function findChromium() {
  const given = process.env.QUILLMERE_CHROMIUM;
  if (given) return given;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        if (fs.statSync(candidate).isFile()) return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// Starts executable headless; throws when it does not start in time.
export async function launchChromium(executable) {
  // Chromium will not start its sandbox as root; for anyone else it keeps
  // it. Playwright passes --no-sandbox exactly when chromiumSandbox is off,
  // and gives the browser a new, empty profile in the temporary directory.
  const asRoot = process.getuid?.() === 0;
  return chromium.launch({
    executablePath: executable,
    headless: true,
    chromiumSandbox: !asRoot,
    args: CHROMIUM_FLAGS,
    timeout: LAUNCH_TIMEOUT_MS,
  });
}

// Whether promise settles within ms; what it settles to is not looked at.
export async function within(ms, promise) {
  let timer;
  const done = await Promise.race([
    promise.then(() => true),
    new Promise((resolve) => {
      timer = setTimeout(() => resolve(false), ms);
    }),
  ]);
  clearTimeout(timer);
  return done;
}

const CLOSE_TIMEOUT_MS = 5_000;

// Closes the browser, or gives up after a bounded wait: Playwright kills
// the browsers it launched when the process exits anyway.
export async function closeChromium(browser) {
  await within(CLOSE_TIMEOUT_MS, browser.close());
}
