// The built page in Debian's chromium with the fake shell runtime: layout,
// sizes and colours as the window shows them, the main flows, and
// screenshots (light and dark) for a person to look at.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { assertNoProblems, openPage, screenshotDir, startBrowser, WINDOW } from './harness.mjs';

let env;
let shots;

before(async () => {
  env = await startBrowser();
  shots = await screenshotDir();
  // A page that does not start fails every test at once.
  const { page } = await openPage(env);
  await page.locator('#root > .app').waitFor();
});

after(async () => {
  await env?.close();
});

const LIGHT = { bg: 'rgb(246, 246, 247)', sidebar: 'rgb(238, 239, 241)', text: 'rgb(22, 24, 29)', accent: 'rgb(37, 99, 235)', line: 'rgb(227, 228, 232)' };
const DARK = { bg: 'rgb(23, 24, 28)', sidebar: 'rgb(32, 33, 39)', text: 'rgb(236, 238, 242)', accent: 'rgb(96, 165, 250)', line: 'rgb(44, 46, 54)' };
const STATE_COLOURS = { running: 'rgb(22, 163, 74)', transition: 'rgb(217, 119, 6)', down: 'rgb(220, 38, 38)', idle: 'rgb(156, 163, 175)' };

/** Boxes and colours of the main layout's parts, read from the page. */
function measure(page) {
  return page.evaluate(() => {
    const box = (selector) => {
      const e = document.querySelector(selector);
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
    };
    const style = (selector, property) => {
      const e = document.querySelector(selector);
      return e ? getComputedStyle(e)[property] : null;
    };
    return {
      viewport: { width: innerWidth, height: innerHeight },
      documentHeight: document.scrollingElement.scrollHeight,
      header: box('.fleet .header'),
      listArea: box('.list-area'),
      pane: box('.pane'),
      strip: box('.statusbar'),
      notice: box('.notice'),
      bodyBg: style('body', 'backgroundColor'),
      bodyColor: style('body', 'color'),
      bodyFont: style('body', 'fontSize'),
      paneBg: style('.pane', 'backgroundColor'),
      stripBorder: style('.statusbar', 'borderTopColor'),
      selectedEdge: style('.row.selected', 'borderLeftColor'),
      dots: Object.fromEntries(
        ['running', 'transition', 'down', 'idle'].map((k) => [k, style(`.row .dot-${k}`, 'backgroundColor')]),
      ),
      goneRing: style('.row .dot-gone', 'borderTopColor'),
      titleSize: style('.title', 'fontSize'),
    };
  });
}

/** Compares a computed `color(srgb r g b)` with the expected channels (0 to 1). */
function assertColourNear(computed, expected) {
  const channels = /^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)\)$/.exec(computed)?.slice(1).map(Number);
  assert.ok(channels, `not an sRGB colour: ${computed}`);
  channels.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) < 1e-3, `${computed} vs ${expected}`));
}

describe('main layout', () => {
  for (const scheme of ['light', 'dark']) {
    test(`machines, a selected machine's pane and the status strip (${scheme})`, async () => {
      const colours = scheme === 'light' ? LIGHT : DARK;
      const { page, problems } = await openPage(env, { colorScheme: scheme });
      await page.getByRole('option').first().waitFor();
      await page.getByRole('option', { name: /db-replica/ }).click();
      await page.getByText('Last attempt failed').waitFor();

      assert.equal(await page.getByRole('option').count(), 7);
      assert.equal(await page.locator('.fleet .muted-line').textContent(), '2 of 7 running');
      assert.equal(await page.getByRole('heading', { level: 2 }).textContent(), 'db-replica');

      const m = await measure(page);
      assert.deepEqual(m.viewport, WINDOW);
      assert.equal(m.documentHeight, WINDOW.height, 'the window itself never scrolls');
      assert.equal(m.pane.width, 260);
      assert.equal(m.pane.right, WINDOW.width);
      assert.equal(m.strip.bottom, WINDOW.height);
      assert.ok(m.strip.height >= 27 && m.strip.height <= 35, `strip height ${m.strip.height}`);
      assert.equal(m.listArea.top, m.header.bottom);
      assert.equal(m.listArea.bottom, m.strip.top);
      assert.equal(m.bodyFont, '13px');
      assert.equal(m.titleSize, '19px');
      assert.equal(m.bodyBg, colours.bg);
      assert.equal(m.bodyColor, colours.text);
      assert.equal(m.paneBg, colours.sidebar);
      assert.equal(m.stripBorder, colours.line);
      assert.equal(m.selectedEdge, colours.accent);
      // The state colours do not change with the scheme.
      assert.deepEqual(m.dots, STATE_COLOURS);
      assert.equal(m.goneRing, STATE_COLOURS.down);

      assert.equal(await page.locator('.statusbar').textContent(), 'Signed as default in us-east-2');
      await page.screenshot({ path: path.join(shots, `main-${scheme}.png`) });
      assertNoProblems(problems);
    });
  }

  test('keyboard: the list has the focus, arrows move the selection, Space starts a machine', async () => {
    const { page, problems } = await openPage(env);
    await page.getByRole('option').first().waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'listbox');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const list = page.getByRole('listbox', { name: 'Machines' });
    assert.equal(await list.getAttribute('aria-activedescendant'), 'machine-m-91be77');

    // db-replica's provider refuses every start: the header shows the error,
    // then the read that follows clears it and the pane keeps the failure.
    await page.keyboard.press('Space');
    await page.getByText('Last attempt failed').waitFor();
    const calls = await page.evaluate(() => globalThis.fernhollowFake.fake.callsOf('Start').map((c) => c.args));
    assert.deepEqual(calls, [['m-91be77']]);
    await page.waitForFunction(() => document.querySelector('.fleet .muted-line')?.textContent === '2 of 7 running');
    assertNoProblems(problems);
  });

  test('1,000 machines: the list scrolls under a header that stays put', async () => {
    const { page, problems } = await openPage(env, { state: 'thousand' });
    await page.getByRole('option').nth(999).waitFor({ state: 'attached' });
    const before = await measure(page);
    await page.keyboard.press('ArrowUp');
    const last = page.locator('#machine-m-1000');
    assert.equal(await last.getAttribute('aria-selected'), 'true');
    const after = await measure(page);
    const row = await last.boundingBox();
    assert.deepEqual(after.header, before.header);
    assert.equal(after.documentHeight, WINDOW.height);
    assert.ok(row.y >= after.listArea.top && row.y + row.height <= after.listArea.bottom, 'selected row scrolled into view');
    assert.ok(await page.locator('.list-area').evaluate((e) => e.scrollTop > 0));
    await page.screenshot({ path: path.join(shots, 'thousand-light.png') });
    assertNoProblems(problems);
  });

  test('10,000 machines: only the rows in view are drawn, each saying where it stands; the keys walk the whole list', async () => {
    const { page, problems } = await openPage(env, { state: 'ten-thousand' });
    await page.getByRole('option').first().waitFor();
    const drawn = () => page.getByRole('option').count();
    assert.ok((await drawn()) < 60, `${await drawn()} rows drawn`);
    const first = page.getByRole('option').first();
    assert.equal(await first.getAttribute('aria-posinset'), '1');
    assert.equal(await first.getAttribute('aria-setsize'), '10000');
    assert.equal(await page.locator('.list').evaluate((e) => Math.round(e.getBoundingClientRect().height)), Math.round(10_000 * 53.5));

    const list = page.getByRole('listbox', { name: 'Machines' });
    await page.keyboard.press('ArrowUp');
    assert.equal(await list.getAttribute('aria-activedescendant'), 'machine-m-10000');
    await page.keyboard.press('ArrowUp');
    assert.equal(await list.getAttribute('aria-activedescendant'), 'machine-m-09999');
    const { listArea } = await measure(page);
    const selected = await page.locator('#machine-m-09999').boundingBox();
    assert.ok(selected.y >= listArea.top && selected.y + selected.height <= listArea.bottom, 'selected row in view');
    assert.equal(await page.locator('#machine-m-09999').getAttribute('aria-posinset'), '9999');
    await page.getByRole('heading', { level: 2, name: 'worker-09999' }).waitFor();

    // Scrolled away from the selection: the rows in view are drawn, and the
    // selected one stays in the list box, out of view.
    await page.locator('.list-area').evaluate((e) => (e.scrollTop = 200_000));
    await page.getByRole('option', { name: /worker-03740/ }).waitFor();
    assert.equal(await page.locator('#machine-m-09999').count(), 1);
    assert.ok((await drawn()) < 60, `${await drawn()} rows drawn`);
    await page.getByRole('option', { name: /worker-03740/ }).click();
    assert.equal(await list.getAttribute('aria-activedescendant'), 'machine-m-03740');
    await page.keyboard.press('ArrowDown');
    assert.equal(await list.getAttribute('aria-activedescendant'), 'machine-m-03741');
    await page.screenshot({ path: path.join(shots, 'ten-thousand-light.png') });
    assertNoProblems(problems);
  });
});

describe('messages', () => {
  test('a failed machine read with a refused feed: the login wording, the error in the list area', async () => {
    const { page, problems } = await openPage(env, { state: 'machines-fail' });
    const notice = page.getByRole('status');
    await notice.waitFor();
    assert.match(await notice.textContent(), /^Issue notifications are off\. The API refused this credential\./);
    const empty = page.locator('.empty');
    assert.match(await empty.textContent(), /no such host/);
    const m = await measure(page);
    assert.equal(m.notice.top, 0);
    assert.equal(m.header.top, m.notice.bottom);
    // 16 per cent of the amber mixed into the white panel.
    const tint = await page.locator('.notice').evaluate((e) => getComputedStyle(e).backgroundColor);
    assertColourNear(tint, [217, 119, 6].map((c) => (0.16 * c) / 255 + 0.84));
    assert.equal(await page.getByText('Select a machine').count(), 1);
    await page.screenshot({ path: path.join(shots, 'notice-light.png') });
    assertNoProblems(problems);
  });

  test('a staged update lives in the strip, and Install and reopen asks for the restart once', async () => {
    const { page, problems } = await openPage(env, { state: 'update' });
    const install = page.getByRole('button', { name: 'Install and reopen' });
    await install.waitFor();
    assert.equal(await page.getByRole('status').count(), 0);
    assert.match(await page.locator('.statusbar').textContent(), /Version 0\.0\.5 installs when you quit Fernhollow\./);
    await install.click();
    await page.waitForFunction(() => globalThis.fernhollowFake.fake.callsOf('RestartForUpdate').length > 0);
    assert.equal(await page.evaluate(() => globalThis.fernhollowFake.fake.callsOf('RestartForUpdate').length), 1);
    assertNoProblems(problems);
  });

  test('refused credentials: identity and alert in the strip', async () => {
    const { page, problems } = await openPage(env, { state: 'refused' });
    await page.locator('.alert').waitFor();
    assert.equal(await page.locator('.alert').textContent(), 'credentials refused, run fernhollow login');
    // The warning colour leaning 40 per cent towards the text, to read at 4.5:1.
    const colour = await page.locator('.alert').evaluate((e) => getComputedStyle(e).color);
    assertColourNear(colour, [217, 119, 6].map((c, i) => (0.6 * c + 0.4 * [22, 24, 29][i]) / 255));
    assertNoProblems(problems);
  });
});

describe('states a new user may meet', () => {
  for (const scheme of ['light', 'dark']) {
    test(`the list loading, a hold without an end, a failed first Preferences read (${scheme})`, async () => {
      let { page, problems } = await openPage(env, { state: 'loading', colorScheme: scheme });
      const empty = page.locator('.empty');
      await empty.waitFor();
      assert.equal(await empty.textContent(), 'Loading machines\u2026');
      await page.screenshot({ path: path.join(shots, `loading-${scheme}.png`) });
      assertNoProblems(problems);

      ({ page, problems } = await openPage(env, { state: 'hold-without-end', colorScheme: scheme }));
      const held = page.getByRole('option', { name: /analytics/ });
      await held.click();
      await page.getByRole('heading', { level: 2, name: 'analytics' }).waitFor();
      assert.equal(await held.locator('.marker-symbol').getAttribute('title'), 'Idle hold');
      assert.equal(await page.getByText('Held until').count(), 0);
      assert.doesNotMatch(await page.locator('.pane').textContent(), /Jan 1, 1\b/);
      await page.screenshot({ path: path.join(shots, `hold-without-end-${scheme}.png`) });
      assertNoProblems(problems);

      ({ page, problems } = await openPage(env, { state: 'prefs-fail', colorScheme: scheme }));
      await page.getByRole('option').first().waitFor();
      await page.getByRole('button', { name: 'Preferences' }).click();
      const dialog = page.getByRole('dialog', { name: 'Preferences' });
      await dialog.getByText(/^Preferences could not be read: /).waitFor();
      await page.screenshot({ path: path.join(shots, `preferences-first-read-failed-${scheme}.png`) });
      await dialog.getByRole('button', { name: 'Refresh' }).click();
      await dialog.getByRole('region', { name: 'Last errors' }).waitFor();
      assert.equal(await dialog.getByText(/could not be read/).count(), 0);
      assertNoProblems(problems);
    });
  }
});

describe('Preferences', () => {
  for (const scheme of ['light', 'dark']) {
    test(`the view, a region save and the copied text (${scheme})`, async () => {
      const { page, problems } = await openPage(env, { colorScheme: scheme });
      await page.getByRole('option').first().waitFor();
      await page.getByRole('button', { name: 'Preferences' }).click();
      const dialog = page.getByRole('dialog', { name: 'Preferences' });
      await dialog.getByRole('region', { name: 'Last errors' }).waitFor();
      const input = dialog.locator('#pref-region');
      assert.equal(await input.evaluate((e) => e.getBoundingClientRect().width), 180);
      assert.equal(await dialog.locator('.pref-row').first().evaluate((e) => getComputedStyle(e).gridTemplateColumns.split(' ')[0]), '150px');

      await input.fill('ljnyc');
      await input.press('Enter');
      await page.waitForFunction(() => document.querySelector('.pref-section[aria-label="Region"] .pref-value')?.textContent === 'ljnyc');
      assert.equal(await dialog.getByRole('button', { name: 'Use the CLI profile' }).isEnabled(), true);

      await dialog.getByRole('button', { name: 'Copy diagnostics' }).click();
      await dialog.getByRole('button', { name: 'Copied' }).waitFor();
      const copied = await page.evaluate(() => globalThis.fernhollowFake.fake.clipboard);
      assert.equal(copied.length, 1);
      assert.match(copied[0], /^Fernhollow desktop diagnostics \(.+\)\n\nApp\n  version              0\.0\.4\n/);
      assert.match(copied[0], /\n  saved preference     ljnyc\n/);

      await page.screenshot({ path: path.join(shots, `preferences-end-${scheme}.png`) });
      await dialog.locator('.prefs-body').evaluate((e) => e.scrollTo(0, 0));
      await page.screenshot({ path: path.join(shots, `preferences-${scheme}.png`) });
      await page.keyboard.press('Escape');
      await page.getByRole('listbox', { name: 'Machines' }).waitFor();
      // Focus moves back once the list has drawn, which can trail its appearing.
      await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'listbox', null, { timeout: 2000 }).catch(() => {});
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('role')), 'listbox');
      assertNoProblems(problems);
    });
  }

  test('every value of the report is selectable text, the verdicts included', async () => {
    const { page, problems } = await openPage(env, { state: 'prefs-fail' });
    await page.getByRole('option').first().waitFor();
    await page.getByRole('button', { name: 'Preferences' }).click();
    const dialog = page.getByRole('dialog', { name: 'Preferences' });
    await dialog.getByRole('button', { name: 'Refresh' }).click();
    await dialog.getByRole('region', { name: 'Last errors' }).waitFor();
    // Every element of the report holding text of its own, but the words the
    // view puts there itself: titles, introductions, labels and controls.
    const unselectable = await dialog.locator('.prefs-body').evaluate((body) => {
      const words = '.section-title, .intro, .pref-label, label, button, option, .file-head > strong';
      const out = [];
      for (const element of body.querySelectorAll('*')) {
        const own = [...element.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
        if (!own || element.closest(words)) continue;
        const style = getComputedStyle(element);
        if ((style.userSelect || style.webkitUserSelect) !== 'text') out.push(`${element.className}: ${element.textContent.trim().slice(0, 40)}`);
      }
      return out;
    });
    assert.deepEqual(unselectable, []);
    assert.ok(await dialog.locator('.verdict-good').count() > 0, 'the report shows verdicts');
    assertNoProblems(problems);
  });

  test('opens on the tray event', async () => {
    const { page } = await openPage(env);
    await page.getByRole('option').first().waitFor();
    await page.evaluate(() => globalThis.fernhollowFake.fake.emit('preferences:open'));
    await page.getByRole('dialog', { name: 'Preferences' }).waitFor();
  });
});

describe('page shell', () => {
  test('polls every 45 seconds while visible and not while hidden', async () => {
    const context = await env.browser.newContext({ viewport: WINDOW });
    context.setDefaultTimeout(8000);
    const page = await context.newPage();
    // A context of its own: the installed clock would stay for later tests.
    await page.clock.install();
    await page.goto(`${env.server.url}/?state=demo`);
    await page.getByRole('option').first().waitFor();
    const reads = () => page.evaluate(() => globalThis.fernhollowFake.fake.callsOf('Machines').length);
    assert.equal(await reads(), 1);
    // The period itself, not the constant the unit tests import: nothing
    // before 45 seconds, the second read soon after.
    await page.clock.runFor(44_000);
    assert.equal(await reads(), 1);
    await page.clock.runFor(2_000);
    await page.waitForFunction(() => globalThis.fernhollowFake.fake.callsOf('Machines').length === 2);
    await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true }));
    await page.clock.runFor(90_000);
    assert.equal(await reads(), 2);
    await context.close();
  });

  test('the Content-Security-Policy refuses inline script', async () => {
    const { page } = await openPage(env);
    await page.getByRole('option').first().waitFor();
    await assert.rejects(page.addScriptTag({ content: 'window.injected = true' }));
    assert.equal(await page.evaluate(() => window.injected), undefined);
  });
});
