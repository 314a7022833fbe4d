// The window's page loaded afresh, as when the application makes its window
// again: the fake runtime keeps the view state across a reload as the
// application does, and the page must come back looking as it was left.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { assertNoProblems, differingPixels, openPage, screenshotDir, startBrowser, WINDOW } from './harness.mjs';

let env;
let shots;

before(async () => {
  env = await startBrowser();
  shots = await screenshotDir();
});

after(async () => {
  await env?.close();
});


/** What the simulated application holds. */
const kept = (page) => page.evaluate(() => globalThis.fernhollowFake.account.viewState);

const scrollOf = (page, selector) => page.locator(selector).evaluate((e) => e.scrollTop);

/** A screenshot with the pointer out of the way, so no row is hovered. */
async function shot(page, name) {
  await page.mouse.move(WINDOW.width - 1, 1);
  return page.screenshot({ path: path.join(shots, name) });
}

/**
 * The two screenshots look the same. A rounded corner may be smoothed a pixel
 * or two differently from one load to the next; a different row, selection
 * or offset changes thousands.
 */
async function assertSameLook(page, a, b) {
  const differing = await differingPixels(page, a, b);
  assert.ok(differing <= 20, `${differing} pixels differ`);
}

/** Screenshots of the parts a page loaded again draws from what was answered, and the rows' top. */
async function keptParts(page, name) {
  await page.mouse.move(WINDOW.width - 1, 1);
  const list = await page.locator('.list-area').boundingBox();
  return {
    // The first rows only: a failure's text in the header takes more lines
    // than the count did, which shortens the list area.
    rows: await page.screenshot({ path: path.join(shots, `${name}-rows.png`), clip: { ...list, height: 260 } }),
    pane: await page.locator('.pane').screenshot({ path: path.join(shots, `${name}-pane.png`) }),
    strip: await page.locator('.statusbar').screenshot({ path: path.join(shots, `${name}-strip.png`) }),
  };
}

/** Waits until the application holds a state with these values. */
async function savedAs(page, want) {
  await page.waitForFunction(
    (w) => Object.entries(w).every(([k, v]) => globalThis.fernhollowFake.account.viewState[k] === v),
    want,
  );
}

describe('reopening', () => {
  test('a machine far down the list: the same selection, list and pane offsets, pixel for pixel', async () => {
    const { page, problems } = await openPage(env, { state: 'thousand' });
    // A shorter window, so the pane scrolls too.
    await page.setViewportSize({ width: WINDOW.width, height: 420 });
    try {
      await page.getByRole('option').nth(999).waitFor({ state: 'attached' });
      await page.locator('.list-area').evaluate((e) => (e.scrollTop = 7000));
      const row = page.locator('.list-area [role="option"]').filter({ hasText: 'worker-0124' });
      await row.click();
      await page.getByRole('heading', { level: 2, name: 'worker-0124' }).waitFor();
      const pane = page.locator('.pane');
      assert.ok(await pane.evaluate((e) => e.scrollHeight > e.clientHeight + 60), 'the pane scrolls');
      await pane.evaluate((e) => (e.scrollTop = 60));
      const listTop = await scrollOf(page, '.list-area');
      assert.ok(listTop > 6000, `list offset ${listTop}`);
      await savedAs(page, { view: 'machines', selected: 'm-0124', listScroll: listTop, paneScroll: 60 });
      const { listAnchor } = await kept(page);
      assert.ok(listAnchor && listAnchor.id !== 'm-0124', `the list's top row is kept: ${JSON.stringify(listAnchor)}`);
      const closed = await shot(page, 'reopened-machine-before-light.png');

      await page.reload();
      const selected = page.getByRole('option', { selected: true });
      await selected.waitFor();
      assert.equal(await selected.getAttribute('id'), 'machine-m-0124');
      // The row that was at the top is there again, where it was.
      await page.waitForFunction(({ id, offset }) => {
        const row = document.getElementById(`machine-${id}`);
        const area = document.querySelector('.list-area');
        return row && Math.abs(row.getBoundingClientRect().top - area.getBoundingClientRect().top - offset) <= 0.5;
      }, listAnchor);
      await page.waitForFunction(() => document.querySelector('.pane').scrollTop === 60);
      const list = page.getByRole('listbox', { name: 'Machines' });
      assert.equal(await list.getAttribute('aria-activedescendant'), 'machine-m-0124');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'listbox');
      const reopened = await shot(page, 'reopened-machine-light.png');
      await assertSameLook(page, closed, reopened);

      // The keys work from the restored selection.
      await page.keyboard.press('ArrowDown');
      assert.equal(await list.getAttribute('aria-activedescendant'), 'machine-m-0125');
      await savedAs(page, { selected: 'm-0125' });
      assertNoProblems(problems);
    } finally {
      await page.setViewportSize(WINDOW);
    }
  });

  test('a kept state from the application: its top row back where it was, its machine selected', async () => {
    const { page, problems } = await openPage(env, { state: 'reopened' });
    await page.getByRole('option', { selected: true, name: /worker-0205/ }).waitFor();
    const rowOffset = () =>
      page.evaluate(
        () =>
          document.getElementById('machine-m-0203').getBoundingClientRect().top -
          document.querySelector('.list-area').getBoundingClientRect().top,
      );
    await page.waitForFunction(() => document.querySelector('.list-area').scrollTop > 0);
    await page.waitForTimeout(300);
    // Scroll offsets are whole pixels; rows may start on a half one.
    assert.ok(Math.abs((await rowOffset()) + 20) <= 0.5, `the kept top row starts at ${await rowOffset()}`);
    await page.getByRole('heading', { level: 2, name: 'worker-0205' }).waitFor();
    await shot(page, 'reopened-scenario-light.png');
    assertNoProblems(problems);
  });

  test('a machine gone since: nothing selected, as in a new window', async () => {
    const { page, problems } = await openPage(env);
    await page.getByRole('option').first().waitFor();
    const fresh = await shot(page, 'reopened-fresh-light.png');
    await page.evaluate(() =>
      globalThis.fernhollowFake.account.setViewState({ view: 'machines', selected: 'm-deleted', listScroll: 0 }),
    );

    await page.reload();
    await page.getByRole('option').first().waitFor();
    await page.getByText('Select a machine').waitFor();
    assert.equal(await page.getByRole('option', { selected: true }).count(), 0);
    const reopened = await shot(page, 'reopened-gone-light.png');
    await assertSameLook(page, fresh, reopened);
    assertNoProblems(problems);
  });

  for (const colorScheme of ['light', 'dark']) {
    test(`Preferences asked for from the tray, scrolled down (${colorScheme})`, async () => {
      const { page, problems } = await openPage(env, { colorScheme });
      await page.getByRole('option', { name: /db-replica/ }).click();
      await page.evaluate(() => globalThis.fernhollowFake.account.openPreferences());
      const dialog = page.getByRole('dialog', { name: 'Preferences' });
      await dialog.getByRole('region', { name: 'Last errors' }).waitFor();
      await page.locator('.prefs-body').evaluate((e) => (e.scrollTop = 300));
      await savedAs(page, { view: 'preferences', selected: 'm-91be77', prefsScroll: 300 });
      const closed = await shot(page, `reopened-preferences-before-${colorScheme}.png`);

      await page.reload();
      await dialog.getByRole('region', { name: 'Last errors' }).waitFor();
      await page.waitForFunction(() => document.querySelector('.prefs-body').scrollTop === 300);
      const reopened = await shot(page, `reopened-preferences-${colorScheme}.png`);
      await assertSameLook(page, closed, reopened);

      // Closing it shows the machines with the same machine selected.
      await page.keyboard.press('Escape');
      await page.getByRole('heading', { level: 2, name: 'db-replica' }).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'listbox');
      await savedAs(page, { view: 'machines' });
      assertNoProblems(problems);
    });
  }

  for (const [reload, when] of [
    ['slow', 'before its held machine read answers'],
    ['failing', 'after its machine read failed'],
  ]) {
    test(`after the window process ended, the new page ${when}: the list, the machine with its open note, the strip`, async () => {
      const { page, problems } = await openPage(env, { state: `demo&reload=${reload}` });
      await page.getByRole('option', { name: /db-replica/ }).click();
      await page.getByRole('button', { name: 'Show Full Message' }).click();
      await savedAs(page, { selected: 'm-91be77', noteOpen: 'm-91be77' });
      await page.locator('.statusbar .identity').waitFor();
      const closed = await keptParts(page, `kept-${reload}-before`);

      await page.reload();
      await page.getByRole('button', { name: 'Show Less' }).waitFor();
      const header = page.locator('.fleet .muted-line');
      if (reload === 'slow') {
        // The read is out and held: what shows came from the application.
        assert.equal(await page.getByRole('button', { name: 'Refresh' }).isDisabled(), true);
        assert.equal(await page.evaluate(() => globalThis.fernhollowFake.fake.callsOf('Machines').length), 1);
        assert.equal(await header.textContent(), '2 of 7 running');
      } else {
        await page.waitForFunction(() => document.querySelector('.fleet .muted-line')?.textContent.startsWith('list machines:'));
        assert.equal(await page.getByRole('option').count(), 7);
      }
      assert.equal(await page.getByRole('option', { selected: true }).getAttribute('id'), 'machine-m-91be77');
      const reopened = await keptParts(page, `kept-${reload}-after`);
      for (const part of ['rows', 'pane', 'strip']) await assertSameLook(page, closed[part], reopened[part]);
      assertNoProblems(problems);
    });
  }

  test('Preferences asked for from the tray after it was closed starts at the top', async () => {
    const { page, problems } = await openPage(env);
    await page.getByRole('option').first().waitFor();
    await page.evaluate(() => globalThis.fernhollowFake.account.openPreferences());
    const dialog = page.getByRole('dialog', { name: 'Preferences' });
    await dialog.getByRole('region', { name: 'Last errors' }).waitFor();
    await page.locator('.prefs-body').evaluate((e) => (e.scrollTop = 300));
    await savedAs(page, { view: 'preferences', prefsScroll: 300 });
    await page.keyboard.press('Escape');
    await savedAs(page, { view: 'machines', prefsScroll: 0 });

    // The window process ends; later the tray's Preferences opens a new page.
    await page.evaluate(() => globalThis.fernhollowFake.account.openPreferences());
    await page.reload();
    await dialog.getByRole('region', { name: 'Last errors' }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await scrollOf(page, '.prefs-body'), 0);
    assertNoProblems(problems);
  });

  test('a machine far down a list of 10,000: the same selection and top row, pixel for pixel', async () => {
    const { page, problems } = await openPage(env, { state: 'ten-thousand' });
    await page.getByRole('option').first().waitFor();
    await page.locator('.list-area').evaluate((e) => (e.scrollTop = 400_000));
    const row = page.locator('.list-area [role="option"]').filter({ hasText: 'worker-07480' });
    await row.click();
    await page.getByRole('heading', { level: 2, name: 'worker-07480' }).waitFor();
    await savedAs(page, { selected: 'm-07480' });
    await page.waitForTimeout(400);
    const { listAnchor, listScroll } = await kept(page);
    assert.ok(listScroll > 390_000 && listAnchor, `kept ${listScroll} ${JSON.stringify(listAnchor)}`);
    const closed = await shot(page, 'reopened-ten-thousand-before-light.png');

    await page.reload();
    await page.getByRole('option', { selected: true, name: /worker-07480/ }).waitFor();
    await page.waitForFunction(({ id, offset }) => {
      const row = document.getElementById(`machine-${id}`);
      const area = document.querySelector('.list-area');
      return row && Math.abs(row.getBoundingClientRect().top - area.getBoundingClientRect().top - offset) <= 0.5;
    }, listAnchor);
    assert.equal(await page.getByRole('listbox', { name: 'Machines' }).getAttribute('aria-activedescendant'), 'machine-m-07480');
    assert.ok((await page.getByRole('option').count()) < 100, 'only the rows in view are drawn');
    const reopened = await shot(page, 'reopened-ten-thousand-light.png');
    await assertSameLook(page, closed, reopened);
    assertNoProblems(problems);
  });

  test('a new run of the application opens on the machines', async () => {
    const { page } = await openPage(env);
    await page.getByRole('option', { name: /web-02/ }).click();
    await savedAs(page, { selected: 'm-44aa10' });
    await openPage(env);
    await page.getByRole('option').first().waitFor();
    await page.getByText('Select a machine').waitFor();
    assert.deepEqual(await kept(page), {});
  });
});
