// The start-at-login row of Preferences in the built page: read when the
// view opens, changed with a click, a failed change shown like the view's
// other errors with the box left as the entry is; screenshots of the row in
// both schemes.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, screenshotDir, startBrowser } from './harness.mjs';

const LABEL = 'Start Fernhollow when you log in';

let env;
let shots;

before(async () => {
  env = await startBrowser();
  shots = await screenshotDir();
});

after(async () => {
  await env?.close();
});

/** Opens Preferences and waits for the row's first read; returns the view and the box. */
async function openPreferences(page) {
  await page.getByRole('button', { name: 'Preferences' }).click();
  const dialog = page.getByRole('dialog', { name: 'Preferences' });
  const section = dialog.getByRole('region', { name: 'This app' });
  await section.waitFor();
  await page.waitForFunction(() => document.querySelector('#pref-autostart')?.disabled === false);
  return { dialog, section, box: section.getByRole('checkbox', { name: LABEL }) };
}

/** The view scrolled so that the This app section starts at the top. */
async function screenshot(page, section, name) {
  await section.evaluate((e) => e.scrollIntoView({ block: 'start' }));
  await page.screenshot({ path: path.join(shots, name) });
}

describe('start at login', () => {
  for (const colorScheme of ['light', 'dark']) {
    test(`off at first, turned on with a click and read back on the next opening (${colorScheme})`, async () => {
      const { page } = await openPage(env, { colorScheme });
      await page.getByRole('option').first().waitFor();
      let { section, box } = await openPreferences(page);
      assert.equal(await box.isChecked(), false);
      await screenshot(page, section, `preferences-autostart-off-${colorScheme}.png`);

      // The label is the box's: a click on the words ticks it.
      await section.getByText(LABEL).click();
      await page.waitForFunction(() => globalThis.fernhollowFake.account.autostart === true);
      assert.equal(await box.isChecked(), true);
      const calls = await page.evaluate(() => globalThis.fernhollowFake.fake.callsOf('SetEnabled').map((c) => c.args));
      assert.deepEqual(calls, [[true]]);
      // The tick is drawn: the box takes the accent.
      const fill = await box.evaluate((e) => getComputedStyle(e).backgroundColor);
      assert.equal(fill, colorScheme === 'light' ? 'rgb(37, 99, 235)' : 'rgb(96, 165, 250)');
      await screenshot(page, section, `preferences-autostart-${colorScheme}.png`);

      await page.keyboard.press('Escape');
      ({ box } = await openPreferences(page));
      assert.equal(await box.isChecked(), true);
      assert.equal(await page.evaluate(() => globalThis.fernhollowFake.fake.callsOf('Enabled').length), 2);
    });
  }

  test('a change that cannot be written: the error in the view, the box as the entry is', async () => {
    const { page } = await openPage(env, { state: 'autostart-unwritable' });
    await page.getByRole('option').first().waitFor();
    const { section, box } = await openPreferences(page);
    await box.click();
    const error = section.locator('.error-box');
    await error.waitFor();
    assert.equal(
      await error.textContent(),
      'could not write /home/dana/.config/autostart/fernhollow.desktop: Permission denied',
    );
    assert.equal(await box.isChecked(), false);
    assert.equal(await box.getAttribute('aria-describedby'), await error.getAttribute('id'));
    // Drawn like the view's other error boxes.
    const tint = await error.evaluate((e) => getComputedStyle(e).backgroundColor);
    assert.match(tint, /^color\(srgb 0\.86\d* 0\.14\d* 0\.14\d* \/ 0\.14\)$/);
    await screenshot(page, section, 'preferences-autostart-failed-light.png');
  });
});
