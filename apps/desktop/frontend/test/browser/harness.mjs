// Shared set-up of the browser tests and the bench: Debian's chromium driven
// by playwright-core (no browser download), and the built page served with
// the fake shell runtime.
//
//   PAGE_DIR        a built page to test; when unset the page is built into a temporary folder
//   SCREENSHOT_DIR  where screenshots go (default: test-results/ beside package.json)
//   CHROMIUM        the browser to drive (default: /usr/bin/chromium)
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { buildPage } from '../../build.mjs';
import { startServer } from '../../dev/server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
  '--lang=en-US',
];

/** The window's size as the shell creates it. */
export const WINDOW = { width: 900, height: 620 };

/** The page to test, and the folder to remove afterwards when it was built here. */
async function builtPage() {
  if (process.env.PAGE_DIR) return { dir: path.resolve(process.env.PAGE_DIR), temporary: false };
  return { dir: await buildPage(await mkdtemp(path.join(os.tmpdir(), 'fernhollow-page-'))), temporary: true };
}

export async function screenshotDir() {
  const dir = path.resolve(process.env.SCREENSHOT_DIR ?? path.join(root, 'test-results'));
  await mkdir(dir, { recursive: true });
  return dir;
}

/**
 * Starts the server and the browser (playwright gives it a fresh profile
 * folder) with one page that the tests share: a new renderer per test costs
 * more than the test.
 */
export async function startBrowser({ pageDir } = {}) {
  const built = pageDir ? { dir: pageDir, temporary: false } : await builtPage();
  const server = await startServer({ pageDir: built.dir });
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  });
  const context = await browser.newContext({ viewport: WINDOW, locale: 'en-US', timezoneId: 'UTC' });
  // Every wait ends within seconds, so a broken page fails the run quickly
  // instead of waiting out playwright's default half minute per step.
  context.setDefaultTimeout(8000);
  const page = await context.newPage();
  const env = {
    server,
    browser,
    page,
    /** Console errors and warnings, uncaught exceptions and failed loads since the last openPage. */
    problems: [],
    async close() {
      await browser.close();
      await server.close();
      if (built.temporary) await rm(built.dir, { recursive: true, force: true });
    },
  };
  page.on('console', (msg) => {
    if (msg.type() === 'error' || msg.type() === 'warning') env.problems.push(`${msg.type()}: ${msg.text()}`);
  });
  page.on('pageerror', (err) => env.problems.push(`exception: ${err.message}`));
  page.on('requestfailed', (req) => env.problems.push(`request failed: ${req.url()}`));
  return env;
}

/**
 * Loads the page afresh in one of the fake's states (a load also resets the
 * fake) and returns it with the problems seen from then on.
 */
export async function openPage(env, { state = 'demo', colorScheme = 'light' } = {}) {
  env.problems = [];
  await env.page.emulateMedia({ colorScheme });
  await env.page.goto(`${env.server.url}/?state=${state}`);
  return { page: env.page, problems: env.problems };
}

/**
 * Fails on any problem openPage saw (console error or warning, exception,
 * failed request), but Chromium asking every origin for a favicon: the page
 * has none.
 */
export function assertNoProblems(problems) {
  const real = problems.filter((p) => !p.includes('favicon.ico') && !/404 \(Not Found\)/.test(p));
  assert.deepEqual(real, []);
}

/**
 * How many pixels of two PNG screenshots differ in any channel, counted by
 * the browser itself (no image library needed).
 */
export async function differingPixels(page, a, b) {
  return page.evaluate(
    async ([one, two]) => {
      const decode = async (base64) => {
        // From bytes rather than a data: address, which the page's policy refuses.
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext('2d');
        context.drawImage(bitmap, 0, 0);
        return context.getImageData(0, 0, bitmap.width, bitmap.height);
      };
      const [x, y] = await Promise.all([decode(one), decode(two)]);
      if (x.width !== y.width || x.height !== y.height) return Number.POSITIVE_INFINITY;
      let differing = 0;
      for (let i = 0; i < x.data.length; i += 4) {
        if (x.data[i] !== y.data[i] || x.data[i + 1] !== y.data[i + 1] || x.data[i + 2] !== y.data[i + 2]) differing++;
      }
      return differing;
    },
    [a.toString('base64'), b.toString('base64')],
  );
}
