// axe-core on every view of the page, in both colour schemes: the machines
// with each kind of selection, Preferences with and without its errors, and
// every notice and state of the status strip. A view passes with no
// violation of any rule axe runs by default (WCAG 2.x A and AA, and axe's
// best practices).
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import { openPage, startBrowser, WINDOW } from './harness.mjs';

const AXE_SOURCE = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Tall enough that nothing scrolls: axe cannot judge the contrast of text
// scrolled out of its container, and reports it as unchecked.
const TALL = { width: WINDOW.width, height: 2400 };

let env;

before(async () => {
  env = await startBrowser();
});

after(async () => {
  await env?.close();
});

/** axe's findings as lines a person can act on: rule, element, what to fix. */
function describeNodes(results) {
  return results.flatMap((rule) =>
    rule.nodes.map((node) => `${rule.id}: ${node.target.join(' ')}: ${node.failureSummary ?? node.any[0]?.message ?? ''}`),
  );
}

async function axe(page, options) {
  // The page's policy refuses added script tags; an evaluation from the
  // driver is not subject to it.
  if (!(await page.evaluate(() => typeof globalThis.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  return page.evaluate((opts) => globalThis.axe.run(document, opts), { resultTypes: ['violations', 'incomplete'], ...options });
}

/**
 * Runs every rule but colour contrast at the window's size, where scrolling
 * regions are what they are for real, then colour contrast in a window tall
 * enough to show everything. Returns the violations of both, and the
 * contrast checks axe left undecided.
 */
async function audit(page) {
  const whole = await axe(page, { rules: { 'color-contrast': { enabled: false } } });
  await page.setViewportSize(TALL);
  try {
    const contrast = await axe(page, { runOnly: ['color-contrast'] });
    return {
      violations: [...describeNodes(whole.violations), ...describeNodes(contrast.violations)],
      undecided: describeNodes(contrast.incomplete),
    };
  } finally {
    await page.setViewportSize(WINDOW);
  }
}

const select = (name) => async (page) => {
  await page.getByRole('option', { name }).click();
  await page.locator('.pane-heading').waitFor();
};

const openPreferences = async (page) => {
  await page.getByRole('button', { name: 'Preferences' }).click();
  await page.getByRole('dialog', { name: 'Preferences' }).getByRole('region', { name: 'Last errors' }).waitFor();
  // The start-at-login box is enabled once its first read has answered.
  await page.waitForFunction(() => document.querySelector('#pref-autostart')?.disabled === false);
};

const VIEWS = [
  {
    name: 'a stopped machine whose start failed, the whole message shown',
    act: async (page) => {
      await select(/db-replica/)(page);
      await page.getByRole('button', { name: 'Show Full Message' }).click();
      await page.getByRole('button', { name: 'Show Less' }).waitFor();
    },
  },
  {
    name: 'a running machine with an idle-stop warning',
    act: async (page) => {
      await select(/build-01/)(page);
      await page.getByRole('button', { name: 'Keep Running 1 Hour' }).waitFor();
    },
  },
  { name: 'a disconnected machine with an agent issue', act: select(/web-02/) },
  {
    name: 'a held machine',
    act: async (page) => {
      await select(/analytics/)(page);
      await page.getByRole('button', { name: 'Release Hold' }).waitFor();
    },
  },
  { name: 'a machine that no longer exists', act: select(/old-ci/) },
  { name: 'Preferences', act: openPreferences },
  {
    name: 'Preferences with start at login on and a refused region',
    act: async (page) => {
      await openPreferences(page);
      const box = page.getByRole('checkbox', { name: 'Start Fernhollow when you log in' });
      await box.check();
      await page.waitForFunction(() => globalThis.fernhollowFake.account.autostart === true);
      await page.locator('#pref-region').fill('Not A Region');
      await page.getByRole('button', { name: 'Save' }).click();
      await page.getByText(/a region looks like/).waitFor();
    },
  },
  {
    name: 'Preferences when start at login cannot be written',
    state: 'autostart-unwritable',
    act: async (page) => {
      await openPreferences(page);
      await page.getByRole('checkbox', { name: 'Start Fernhollow when you log in' }).click();
      await page.getByText(/could not write/).waitFor();
    },
  },
  {
    name: 'diagnostics after a failed machine read and a refused feed',
    state: 'machines-fail',
    wait: '.empty',
    act: async (page) => {
      await openPreferences(page);
      await page.getByText('Issue feed').waitFor();
    },
  },
  { name: 'the notice for a refused feed with a failed machine read', state: 'machines-fail', wait: '.notice' },
  { name: 'the notice for a missing feed grant', state: 'feed-denied', wait: '.notice' },
  { name: 'the notice for an issues service not activated', state: 'feed-not-activated', wait: '.notice' },
  { name: 'the notice for another feed failure', state: 'feed-unknown', wait: '.notice' },
  { name: 'a staged update in the status strip', state: 'update', wait: '.update button' },
  { name: 'refused credentials in the status strip', state: 'refused', wait: '.alert' },
  { name: 'no machines enrolled', state: 'empty', wait: '.empty' },
  {
    name: '10,000 machines, the last one selected',
    state: 'ten-thousand',
    // Rows drawn just past the list area's edges (so a scroll lands on drawn
    // rows) are clipped by it: axe cannot see their background. They are
    // drawn as the rows it checks in view.
    undecidable: /^color-contrast: #machine-m-\d+ > \.row-text > \.row-(name|meta): .*partially obscured by another element/s,
    act: async (page) => {
      await page.keyboard.press('ArrowUp');
      await page.locator('.pane-heading').waitFor();
    },
  },
  {
    name: 'a window reopened with the service slow',
    state: 'reopened-slow',
    act: async (page) => {
      await page.getByRole('button', { name: 'Show Less' }).waitFor();
    },
  },
];

for (const colorScheme of ['light', 'dark']) {
  describe(`axe, ${colorScheme}`, () => {
    for (const view of VIEWS) {
      test(view.name, async () => {
        const { page } = await openPage(env, { state: view.state ?? 'demo', colorScheme });
        await page.locator(view.wait ?? '.row').first().waitFor();
        await page.locator('.statusbar .identity').waitFor();
        if (view.act) await view.act(page);
        const { violations, undecided } = await audit(page);
        assert.deepEqual(violations, []);
        // The one check axe cannot decide: text over the profile list's
        // drawn arrow. The list's text is the body text on the panel colour.
        assert.deepEqual(
          undecided.filter((line) => !line.startsWith('color-contrast: #pref-profile:') && !view.undecidable?.test(line)),
          [],
        );
      });
    }
  });
}
