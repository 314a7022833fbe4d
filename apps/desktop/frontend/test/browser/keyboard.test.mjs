// The page with the keyboard alone: the Tab order of each view, a visible
// focus on every stop, the machine list's arrows and Space, buttons pressed
// with Enter, the start-at-login box with Space, and Escape out of
// Preferences back to the list.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openPage, screenshotDir, startBrowser } from './harness.mjs';

const ACCENT = { light: 'rgb(37, 99, 235)', dark: 'rgb(96, 165, 250)' };

let env;
let shots;

before(async () => {
  env = await startBrowser();
  shots = await screenshotDir();
});

after(async () => {
  await env?.close();
});

/**
 * The focused element as "role name", and how its focus shows: its own
 * outline, or for the machine list, the selected row's edge.
 */
function focused(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return null;
    const role = e.getAttribute('role') ?? (e.type === 'checkbox' ? 'checkbox' : e.tagName.toLowerCase());
    const name = e.getAttribute('aria-label') ?? e.labels?.[0]?.textContent ?? e.textContent.trim();
    const style = getComputedStyle(e);
    const ring = style.outlineStyle === 'solid' && style.outlineWidth === '2px' ? style.outlineColor : null;
    const row = e.getAttribute('role') === 'listbox' ? e.querySelector('.row.selected') : null;
    return {
      stop: `${role} ${name}`,
      ring,
      selectedEdge: row ? getComputedStyle(row).borderLeftColor : null,
    };
  });
}

/**
 * Every stop of a full round of Tab (or Shift+Tab) in order: first out of
 * the page from wherever the focus is, then once through it. Headless
 * chromium sometimes wraps round without leaving the page, so the round
 * also ends where it began.
 */
async function tabOrder(page, key = 'Tab') {
  const press = async () => {
    await page.keyboard.press(key);
    return focused(page);
  };
  for (let i = 0; (await press()) !== null; i++) {
    if (i === 30) throw new Error('the focus never leaves the page');
  }
  const stops = [];
  for (let now = await press(); now !== null && now.stop !== stops[0]?.stop; now = await press()) {
    stops.push(now);
    if (stops.length === 30) throw new Error(`the focus never leaves the page: ${names(stops).join(', ')}`);
  }
  return stops;
}

/** Every stop shows where the focus is: the accent ring, or the selected row's accent edge. */
function assertFocusVisible(stops, accent) {
  for (const { stop, ring, selectedEdge } of stops) {
    assert.ok(ring === accent || selectedEdge === accent, `no visible focus on ${stop}: ring ${ring}, edge ${selectedEdge}`);
  }
}

const names = (stops) => stops.map((s) => s.stop);
const fakeCalls = (page, op) => page.evaluate((name) => globalThis.fernhollowFake.fake.callsOf(name).map((c) => c.args), op);
const activeDescendant = (page) => page.getByRole('listbox', { name: 'Machines' }).getAttribute('aria-activedescendant');

for (const colorScheme of ['light', 'dark']) {
  describe(`keyboard, ${colorScheme}`, () => {
    test('the machine list: focus at start, its ring after a key, arrows within the ends, Space toggles power, then the pane', async () => {
      const { page } = await openPage(env, { colorScheme });
      await page.getByRole('option').first().waitFor();

      // The list has the focus from the start; its ring waits for a key.
      const opened = await focused(page);
      assert.equal(opened.stop, 'listbox Machines');
      assert.equal(opened.ring, null, 'no ring for a user who has not touched the keyboard');
      // Nothing is selected yet, so once a key is pressed the list draws a ring of its own.
      await page.keyboard.press('Shift');
      const start = await focused(page);
      assert.equal(start.ring, ACCENT[colorScheme]);
      await page.screenshot({ path: path.join(shots, `keyboard-start-${colorScheme}.png`) });

      await page.keyboard.press('ArrowUp');
      assert.equal(await activeDescendant(page), 'machine-m-e6f2a9', 'ArrowUp with nothing selected picks the last');
      for (let i = 0; i < 8; i++) await page.keyboard.press('ArrowDown');
      assert.equal(await activeDescendant(page), 'machine-m-e6f2a9', 'the last row stays selected');
      for (let i = 0; i < 8; i++) await page.keyboard.press('ArrowUp');
      assert.equal(await activeDescendant(page), 'machine-m-7f3a21', 'the first row stays selected');
      const atFirst = await focused(page);
      assert.equal(atFirst.ring, null, 'with a selection the row shows the focus, not a ring');
      assert.equal(atFirst.selectedEdge, ACCENT[colorScheme]);
      assert.equal(await page.locator('#machine-m-7f3a21').getAttribute('aria-selected'), 'true');

      // analytics is the fifth row, running: Space stops it.
      for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
      assert.equal(await activeDescendant(page), 'machine-m-5d0e63');
      await page.keyboard.press('Space');
      await page.waitForFunction(() => globalThis.fernhollowFake.fake.callsOf('Stop').length === 1);
      assert.deepEqual(await fakeCalls(page, 'Stop'), [['m-5d0e63']]);
      assert.equal((await focused(page)).stop, 'listbox Machines', 'the list keeps the focus');

      // Back to build-01, whose pane holds an idle-stop warning; Enter on a
      // pane button presses it.
      for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowUp');
      await page.getByRole('button', { name: 'Keep Running 1 Hour' }).waitFor();
      const stops = await tabOrder(page);
      assert.deepEqual(names(stops), [
        'button Refresh',
        'button Preferences',
        'listbox Machines',
        'button Stop Machine',
        'button Hold 1 Hour',
        'button Hold 4 Hours',
        'button Hold 24 Hours',
        'button Keep Running 1 Hour',
      ]);
      assertFocusVisible(stops, ACCENT[colorScheme]);
      const back = await tabOrder(page, 'Shift+Tab');
      assert.deepEqual(names(back), names(stops).reverse());

      await page.getByRole('button', { name: 'Hold 4 Hours' }).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => globalThis.fernhollowFake.fake.callsOf('Hold').length === 1);
      assert.deepEqual(await fakeCalls(page, 'Hold'), [['m-7f3a21', 240]]);
    });

    test('Preferences: opened with Enter, its Tab order, start at login with Space, Escape back to the list', async () => {
      const { page } = await openPage(env, { colorScheme });
      await page.getByRole('option').first().waitFor();
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Shift+Tab');
      assert.equal((await focused(page)).stop, 'button Preferences');
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Preferences' });
      await dialog.getByRole('region', { name: 'Last errors' }).waitFor();
      await page.waitForFunction(() => document.querySelector('#pref-autostart')?.disabled === false);

      // Disabled buttons (nothing saved to clear, nothing to save) are no stops.
      const stops = await tabOrder(page);
      assert.deepEqual(names(stops), [
        'button Close',
        'select Profile',
        'input Region',
        'checkbox Start Fernhollow when you log in',
        'button Copy diagnostics',
        'button Refresh',
      ]);
      assertFocusVisible(stops, ACCENT[colorScheme]);

      const box = page.getByRole('checkbox', { name: 'Start Fernhollow when you log in' });
      await box.focus();
      await page.keyboard.press('Space');
      await page.waitForFunction(() => globalThis.fernhollowFake.account.autostart === true);
      assert.deepEqual(await fakeCalls(page, 'SetEnabled'), [[true]]);
      assert.equal(await box.isChecked(), true);
      assert.equal((await focused(page)).stop, 'checkbox Start Fernhollow when you log in', 'the box keeps the focus');

      // Escape from inside a field closes the view too.
      await page.locator('#pref-region').focus();
      await page.keyboard.press('Escape');
      await page.getByRole('listbox', { name: 'Machines' }).waitFor();
      assert.equal(await dialog.count(), 0);
      const after = await focused(page);
      assert.equal(after.stop, 'listbox Machines');
      assert.equal(await activeDescendant(page), 'machine-m-7f3a21', 'the selection survives the visit');
      assert.equal(after.selectedEdge, ACCENT[colorScheme]);
    });

    test('a staged update: the status strip button is the last stop and shows its focus', async () => {
      const { page } = await openPage(env, { state: 'update', colorScheme });
      await page.getByRole('button', { name: 'Install and reopen' }).waitFor();
      const stops = await tabOrder(page);
      assert.deepEqual(names(stops), ['button Refresh', 'button Preferences', 'listbox Machines', 'button Install and reopen']);
      // The list has no selection: its own ring shows the focus.
      assertFocusVisible(stops, ACCENT[colorScheme]);
      await page.getByRole('button', { name: 'Install and reopen' }).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => globalThis.fernhollowFake.fake.callsOf('RestartForUpdate').length === 1);
    });
  });
}
