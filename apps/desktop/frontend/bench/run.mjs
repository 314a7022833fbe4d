// `npm run bench`: the page's budgets, measured.
//   - app.js as built (minified), raw and gzip -9;
//   - for 1,000 and 10,000 machines in chromium:
//     - first render: the render batch that turns the answer into a laid-out
//       list, median over page loads;
//     - poll re-render with nothing changed, and with one machine changed:
//       the longest render batch of one refresh, median over refreshes.
// Render times are given twice: wall clock, and the renderer thread's CPU time
// from a trace. On an idle machine the two agree; on a busy one the wall
// clock also counts the time other processes held the CPU.
// Options: --runs N (page loads, default 7), --polls N (refreshes, default 15),
// --strict (exit 1 when a budget is exceeded). CHROMIUM picks the browser.
import { copyFile, mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';
import * as esbuild from 'esbuild';
import { buildPage, bundleOptions } from '../build.mjs';
import { startBrowser, WINDOW } from '../test/browser/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { values } = parseArgs({
  options: {
    runs: { type: 'string', default: '7' },
    polls: { type: 'string', default: '15' },
    strict: { type: 'boolean', default: false },
  },
});

const BUDGET = { bundleKB: 60, firstMs: 150, pollMs: 16 };

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** Thread CPU milliseconds of each batch, by id, from a trace's user-timing marks. */
function cpuTimes(traceBuffer) {
  const parsed = JSON.parse(traceBuffer.toString());
  const marks = new Map();
  for (const event of parsed.traceEvents ?? parsed) {
    if (event.cat === 'blink.user_timing' && event.tts !== undefined) marks.set(event.name, event.tts);
  }
  const times = new Map();
  for (const [name, tts] of marks) {
    const id = /^batch-start-(\d+)$/.exec(name)?.[1];
    const end = id !== undefined ? marks.get(`batch-end-${id}`) : undefined;
    if (end !== undefined) times.set(Number(id), (end - tts) / 1000);
  }
  return times;
}

/** The fleets measured: the fake's scenario and its number of machines. */
const FLEETS = [
  { state: 'thousand', count: 1000 },
  { state: 'ten-thousand', count: 10_000 },
];

const batchesOf = (page) => page.evaluate(() => globalThis.pageBench.batches.splice(0));

/** The batch after which the whole fleet is listed: every machine's row is in the list. */
const listedAll = (count) => (batch) => batch.listed === count;

/**
 * First render over `runs` page loads, then, on the last page, polls that
 * bring the same list and polls in which one machine changed state: the
 * longest render batch of each refresh.
 */
async function measureFleet(env, { state, count }) {
  const first = { wall: [], cpu: [] };
  const same = { wall: [], cpu: [] };
  const one = { wall: [], cpu: [] };
  for (let run = 0; run < Number(values.runs); run++) {
    const context = await env.browser.newContext({ viewport: WINDOW });
    const page = await context.newPage();
    await env.browser.startTracing(page, { categories: ['blink.user_timing'] });
    await page.goto(`${env.server.url}/?state=${state}`);
    await page.waitForFunction((n) => globalThis.pageBench.batches.some((b) => b.listed === n), count);
    const loaded = (await batchesOf(page)).find(listedAll(count));
    first.wall.push(loaded.ms);
    first.cpu.push(cpuTimes(await env.browser.stopTracing()).get(loaded.id));

    // Polls on the last page load only: one warm page, many refreshes.
    if (run === Number(values.runs) - 1) {
      for (const [polls, change] of [
        [same, false],
        [one, true],
      ]) {
        await env.browser.startTracing(page, { categories: ['blink.user_timing'] });
        const longest = [];
        for (let poll = 0; poll < Number(values.polls); poll++) longest.push(await timePoll(page, count, change, poll));
        const cpu = cpuTimes(await env.browser.stopTracing());
        for (const batch of longest) {
          polls.wall.push(batch.ms);
          polls.cpu.push(cpu.get(batch.id));
        }
      }
    }
    await context.close();
  }
  return { first, same, one };
}

/** One refresh, optionally with one machine changed first; its longest render batch. */
async function timePoll(page, count, change, poll) {
  await page.waitForFunction(() => !document.querySelector('button[title="Refresh"]').disabled);
  const statusReads = await page.evaluate(() => globalThis.fernhollowFake.fake.callsOf('Status').length);
  if (change) await page.evaluate((n) => globalThis.fernhollowFake.account.flip(n), poll);
  await batchesOf(page);
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.waitForFunction((before) => globalThis.fernhollowFake.fake.callsOf('Status').length > before, statusReads);
  // Let the batch scheduled by the last answer run.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  const batches = await batchesOf(page);
  if (batches.some((b) => b.listed !== count)) throw new Error('the list changed during a poll');
  return batches.reduce((a, b) => (b.ms > a.ms ? b : a));
}

const work = await mkdtemp(path.join(os.tmpdir(), 'fernhollow-bench-'));
try {
  // The page as shipped, for its size.
  const pageDir = await buildPage(path.join(work, 'page'));
  const appJs = await readFile(path.join(pageDir, 'app.js'));
  const raw = appJs.length;
  const gzip = gzipSync(appJs, { level: 9 }).length;

  // The same page with its render batches timed.
  const benchDir = path.join(work, 'bench');
  await esbuild.build(bundleOptions(path.join(here, 'entry.ts'), path.join(benchDir, 'app.js')));
  await Promise.all(['index.html', 'style.css'].map((f) => copyFile(path.join(pageDir, f), path.join(benchDir, f))));

  const env = await startBrowser({ pageDir: benchDir });
  const fleets = [];
  try {
    for (const fleet of FLEETS) fleets.push({ ...fleet, ...(await measureFleet(env, fleet)) });
  } finally {
    await env.close();
  }

  const times = (m, digits) =>
    `median ${median(m.wall).toFixed(digits)} ms wall, ${median(m.cpu).toFixed(digits)} ms CPU ` +
    `(wall: ${m.wall.map((v) => v.toFixed(1)).join(', ')})`;
  const results = [
    {
      what: 'app.js minified',
      value: `${(raw / 1024).toFixed(1)} KB (${raw} bytes), gzip -9 ${(gzip / 1024).toFixed(1)} KB (${gzip} bytes)`,
      ok: raw <= BUDGET.bundleKB * 1024,
      budget: `${BUDGET.bundleKB} KB`,
    },
  ];
  for (const f of fleets) {
    const n = f.count.toLocaleString('en-US');
    results.push(
      { what: `first render, ${n} machines`, value: times(f.first, 1), ok: median(f.first.wall) <= BUDGET.firstMs, budget: `${BUDGET.firstMs} ms` },
      { what: `poll re-render, same ${n}`, value: times(f.same, 2), ok: median(f.same.wall) <= BUDGET.pollMs, budget: `${BUDGET.pollMs} ms` },
      { what: `poll re-render, one of ${n} changed`, value: times(f.one, 2), ok: median(f.one.wall) <= BUDGET.pollMs, budget: `${BUDGET.pollMs} ms` },
    );
  }
  console.log(`load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')} on ${os.cpus().length} CPUs`);
  for (const r of results) console.log(`${r.ok ? 'ok  ' : 'OVER'} ${r.what}: ${r.value} [budget ${r.budget}]`);
  if (values.strict && results.some((r) => !r.ok)) process.exitCode = 1;
} finally {
  await rm(work, { recursive: true, force: true });
}
