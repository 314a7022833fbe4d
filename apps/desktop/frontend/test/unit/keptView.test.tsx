// The window's view, selection, scroll offsets and answers kept with the
// application and put back when the page loads afresh.
import { act, fireEvent, screen, within } from '@testing-library/preact';
import { render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../../dev/fakeRuntime';
import { startPage } from '../../src/startPage';
import type { Shown } from '../../src/types';
import {
  answerInTurn,
  answerReads,
  deferred,
  ISSUES,
  MACHINES,
  op,
  PENDING_UPDATE,
  settle,
  STATUS,
  VIEW_STATE_GET,
  VIEW_STATE_SHOWN,
} from './backend';
import { issue, machine, plainReport as report } from './fixtures';

const MACHINE_LIST = [machine(), machine({ id: 'm-2', name: 'db' }), machine({ id: 'm-3', name: 'web' })];
const FAILURE = 'start failed: the provider rejected the request: InsufficientInstanceCapacity';

const selectedRow = () => screen.queryByRole('option', { selected: true })?.id ?? null;
const prefsShown = () => screen.queryByRole('dialog', { name: 'Preferences' }) !== null;
const headerLine = () => screen.getByRole('heading', { name: 'Machines' }).nextElementSibling?.textContent;
const paneHeading = () =>
  within(screen.getByRole('complementary', { name: 'Machine details' })).queryByRole('heading', { level: 2 })
    ?.textContent ?? null;
const strip = () => screen.getByRole('contentinfo', { name: 'Status' }).textContent;
const saves = () => fake.callsOf('Set').map((c) => c.args[0] as Record<string, unknown>);
const lastSave = () => saves().at(-1);

function keep(state: unknown) {
  fake.answer(VIEW_STATE_GET, () => state);
}

function keepShown(shown: Shown | (() => unknown)) {
  fake.answer(VIEW_STATE_SHOWN, typeof shown === 'function' ? shown : () => shown);
}

const roots: HTMLElement[] = [];

/** Starts the page as the window does, without waiting for its first reads. */
function start(): Promise<void> {
  const root = document.body.appendChild(document.createElement('div'));
  roots.push(root);
  return act(() => startPage(root));
}

async function mount() {
  await start();
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  answerReads({ machines: MACHINE_LIST });
  fake.answer(op('prefs', 'Diagnostics'), () => new Promise(() => undefined));
});

afterEach(() => {
  for (const root of roots.splice(0)) {
    render(null, root);
    root.remove();
  }
});

describe('putting the window back', () => {
  it.each([
    { what: 'nothing kept', kept: {}, selected: null, prefs: false },
    { what: 'a selected machine', kept: { view: 'machines', selected: 'm-2' }, selected: 'machine-m-2', prefs: false },
    { what: 'a machine that is gone since', kept: { selected: 'm-9' }, selected: null, prefs: false },
    { what: 'Preferences', kept: { view: 'preferences', selected: 'm-3' }, selected: null, prefs: true },
    { what: 'a record of another shape', kept: ['preferences'], selected: null, prefs: false },
  ])('$what', async ({ kept, selected, prefs }) => {
    keep(kept);
    await mount();
    expect(prefsShown()).toBe(prefs);
    if (!prefs) expect(selectedRow()).toBe(selected);
  });

  it.each([
    { what: 'the view state', failing: VIEW_STATE_GET },
    { what: 'what was shown', failing: VIEW_STATE_SHOWN },
  ])('opens as a new window would when the application cannot answer $what', async ({ failing }) => {
    keep({ view: 'machines', selected: 'm-2' });
    keepShown({ machines: MACHINE_LIST.slice(0, 1) });
    fake.answer(failing, () => {
      throw new Error('unknown operation');
    });
    await mount();
    expect(prefsShown()).toBe(false);
    expect(screen.getAllByRole('option')).toHaveLength(3);
    expect(selectedRow()).toBe(failing === VIEW_STATE_GET ? null : 'machine-m-2');
  });

  it('sends the first machine read before the kept records answer, and draws nothing until they have', async () => {
    const kept = deferred();
    fake.answer(VIEW_STATE_GET, () => kept.promise);
    const started = start();
    expect(fake.calls.map((c) => c.name)).toEqual([MACHINES, VIEW_STATE_GET, VIEW_STATE_SHOWN]);
    await settle();
    expect(screen.queryByRole('heading', { name: 'Machines' })).toBeNull();

    kept.resolve({ selected: 'm-3' });
    await started;
    await settle();
    expect(fake.callsOf('Machines')).toHaveLength(1);
    expect(fake.calls.slice(3).map((c) => c.name)).toEqual([ISSUES, PENDING_UPDATE, STATUS]);
    expect(selectedRow()).toBe('machine-m-3');
  });

  it('keeps a selection whose machine is not listed, and selects it when a read brings it', async () => {
    const first = deferred();
    const second = deferred();
    answerInTurn(MACHINES, [first, second]);
    keep({ selected: 'm-9' });
    await mount();
    first.resolve(MACHINE_LIST);
    await settle();
    expect(selectedRow()).toBeNull();
    expect(paneHeading()).toBeNull();

    await vi.advanceTimersByTimeAsync(45_000);
    second.resolve([...MACHINE_LIST, machine({ id: 'm-9', name: 'late' })]);
    await settle();
    expect(selectedRow()).toBe('machine-m-9');
    expect(paneHeading()).toBe('late');
    expect(saves()).toEqual([]);
  });

  it('keeps the selection through a failed first read', async () => {
    const first = deferred();
    const second = deferred();
    answerInTurn(MACHINES, [first, second]);
    keep({ selected: 'm-2' });
    await mount();
    first.reject(new Error('dial tcp: i/o timeout'));
    await settle();
    expect(selectedRow()).toBeNull();

    await vi.advanceTimersByTimeAsync(45_000);
    second.resolve(MACHINE_LIST);
    await settle();
    expect(selectedRow()).toBe('machine-m-2');
  });
});

describe('the first frame after the window process ended', () => {
  const SHOWN: Shown = {
    machines: [machine({ id: 'm-1', name: 'alpha' }), machine({ id: 'm-2', name: 'db', state: 'stopped', label: 'stopped' })],
    machinesReadAt: '2025-03-14T15:29:00Z',
    issues: { issues: [issue({ machineId: 'm-2', title: 'Disk almost full' })], polled: true },
    update: { version: '0.0.5' },
    status: { profile: 'work', region: 'ljnyc', refused: false },
  };

  function holdReads() {
    const first = deferred();
    answerInTurn(MACHINES, [first]);
    return first;
  }

  it('draws the last list, selection, pane and strip before any read answers', async () => {
    holdReads();
    keepShown(SHOWN);
    keep({ view: 'machines', selected: 'm-2' });
    await start();
    // No read has answered: the page drew from what the application kept.
    expect(fake.callsOf('Issues')).toHaveLength(0);
    expect(screen.getAllByRole('option').map((row) => row.id)).toEqual(['machine-m-1', 'machine-m-2']);
    expect(selectedRow()).toBe('machine-m-2');
    expect(paneHeading()).toBe('db');
    expect(screen.getByText('Disk almost full')).toBeTruthy();
    expect(headerLine()).toBe('1 of 2 running');
    expect(strip()).toContain('Signed as work in ljnyc');
    expect(strip()).toContain('Version 0.0.5 installs when you quit Fernhollow.');
    expect(document.querySelector('.list-area .empty')).toBeNull();
  });

  it('keeps the last list on a failed first read and shows the failure; a later failure empties it', async () => {
    const first = holdReads();
    keepShown(SHOWN);
    keep({ selected: 'm-1' });
    await start();
    first.reject(new Error('dial tcp: no such host'));
    await settle();
    expect(headerLine()).toBe('dial tcp: no such host');
    expect(screen.getAllByRole('option')).toHaveLength(2);
    expect(paneHeading()).toBe('alpha');

    fake.answer(MACHINES, () => {
      throw new Error('dial tcp: no such host');
    });
    await vi.advanceTimersByTimeAsync(45_000);
    await settle();
    expect(screen.queryAllByRole('option')).toHaveLength(0);
    expect(paneHeading()).toBeNull();
  });

  it.each([
    { what: 'an empty list', shown: { machines: [] }, empty: 'No machines enrolled.', header: '0 of 0 running' },
    { what: 'a failed read and no list', shown: { machinesError: 'dial tcp: i/o timeout' }, empty: 'dial tcp: i/o timeout', header: 'dial tcp: i/o timeout' },
    { what: 'no read yet', shown: {}, empty: 'Loading machines\u2026', header: '0 of 0 running' },
  ])('shows $what as the page before it did', async ({ shown, empty, header }) => {
    holdReads();
    keepShown(shown as Shown);
    await start();
    expect(document.querySelector('.list-area .empty')?.textContent).toBe(empty);
    expect(headerLine()).toBe(header);
  });

  it('shows the last list with the failure of a read after it, however soon that failure was recorded', async () => {
    // The new page's own first read may fail before the kept records are read.
    holdReads();
    keepShown({ ...SHOWN, machinesError: 'dial tcp: i/o timeout' });
    keep({ selected: 'm-2' });
    await start();
    expect(screen.getAllByRole('option')).toHaveLength(2);
    expect(paneHeading()).toBe('db');
    expect(headerLine()).toBe('dial tcp: i/o timeout');
  });

  it('puts the offsets back in the same frame as the kept list', async () => {
    holdReads();
    keepShown(SHOWN);
    keep({ selected: 'm-1', listScroll: 40, paneScroll: 30 });
    await start();
    expect((document.querySelector('.list-area') as HTMLElement).scrollTop).toBe(40);
    expect((document.querySelector('.pane') as HTMLElement).scrollTop).toBe(30);
  });

  it('opens no note kept for a machine that was not the selected one', async () => {
    answerReads({ machines: [machine({ powerFailure: FAILURE }), machine({ id: 'm-2', name: 'db', powerFailure: FAILURE })] });
    keep({ selected: 'm-2', noteOpen: 'm-1', listScroll: 0, paneScroll: 0, prefsScroll: 0 });
    await mount();
    const note = () => screen.getByRole('button', { name: /Show (Full Message|Less)/ });
    expect(note().textContent).toBe('Show Full Message');
    // The window hides: what is saved has no open note.
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    fireEvent(document, new Event('visibilitychange'));
    await settle();
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    expect(saves()).toEqual([{ view: 'machines', selected: 'm-2', listScroll: 0, paneScroll: 0, prefsScroll: 0 }]);
    fireEvent.click(screen.getByText('build-01'));
    await settle();
    expect(note().textContent).toBe('Show Full Message');
    expect(lastSave()).not.toHaveProperty('noteOpen');
  });

  it('opens the failure note that was open, and only that machine’s', async () => {
    answerReads({ machines: [machine({ powerFailure: FAILURE }), machine({ id: 'm-2', name: 'db', powerFailure: FAILURE })] });
    keep({ selected: 'm-1', noteOpen: 'm-1' });
    await mount();
    const note = () => screen.getByRole('button', { name: /Show (Full Message|Less)/ });
    expect(note().textContent).toBe('Show Less');

    fireEvent.click(screen.getByText('db'));
    await settle();
    expect(note().textContent).toBe('Show Full Message');
    expect(lastSave()).not.toHaveProperty('noteOpen');
    fireEvent.click(screen.getByText('build-01'));
    await settle();
    expect(note().textContent).toBe('Show Full Message');
  });
});

describe('keeping the window as it is', () => {
  it('saves a selection and each change of view at once', async () => {
    keep({});
    await mount();
    fireEvent.click(screen.getByText('db'));
    await settle();
    expect(saves()).toEqual([{ view: 'machines', selected: 'm-2', listScroll: 0, paneScroll: 0, prefsScroll: 0 }]);

    fireEvent.click(screen.getByRole('button', { name: 'Preferences' }));
    await settle();
    expect(lastSave()).toMatchObject({ view: 'preferences', selected: 'm-2' });

    fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(lastSave()).toMatchObject({ view: 'machines' });

    fake.emit('preferences:open');
    await settle();
    expect(lastSave()).toMatchObject({ view: 'preferences' });
    expect(saves()).toHaveLength(4);
  });

  it('saves scrolling when the window hides, without waiting for it to settle', async () => {
    keep({});
    await mount();
    const list = document.querySelector('.list-area') as HTMLElement;
    list.scrollTop = 340;
    fireEvent.scroll(list);
    expect(saves()).toEqual([]);

    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    fireEvent(document, new Event('visibilitychange'));
    await settle();
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    expect(saves()).toEqual([{ view: 'machines', listScroll: 340, paneScroll: 0, prefsScroll: 0 }]);
  });

  it('puts the offsets back after the list has drawn, not before', async () => {
    const first = deferred();
    answerInTurn(MACHINES, [first]);
    keep({ selected: 'm-3', listScroll: 120, paneScroll: 45 });
    await mount();
    const list = () => document.querySelector('.list-area') as HTMLElement;
    // Time enough for a restore that did not wait.
    await new Promise((resolve) => setTimeout(resolve, 50));
    await settle();
    expect(list().scrollTop).toBe(0);

    first.resolve(MACHINE_LIST);
    await settle();
    await vi.waitFor(() => expect(list().scrollTop).toBe(120));
    expect((document.querySelector('.pane') as HTMLElement).scrollTop).toBe(45);
    expect(saves()).toEqual([]);
  });

  it.each([
    { what: 'the wheel', input: (el: HTMLElement) => fireEvent.wheel(el, { deltaY: 70 }) },
    { what: 'a key', input: (el: HTMLElement) => fireEvent.keyDown(el, { key: 'PageDown' }) },
    { what: 'the scroll bar', input: (el: HTMLElement) => fireEvent.mouseDown(el) },
    { what: 'a finger', input: (el: HTMLElement) => fireEvent.touchMove(el) },
  ])('leaves where the user scrolled with $what before the offsets were put back', async ({ input }) => {
    // The list has drawn; the issue read still holds the offsets back.
    const issues = deferred();
    answerInTurn(ISSUES, [issues]);
    keep({ selected: 'm-3', listScroll: 120, paneScroll: 45 });
    await mount();
    const list = document.querySelector('.list-area') as HTMLElement;
    input(list);
    list.scrollTop = 70;
    fireEvent.scroll(list);

    issues.resolve({ issues: [], polled: true });
    await settle();
    await vi.waitFor(() => expect((document.querySelector('.pane') as HTMLElement).scrollTop).toBe(45));
    expect(list.scrollTop).toBe(70);
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    fireEvent(document, new Event('visibilitychange'));
    await settle();
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    expect(lastSave()).toMatchObject({ listScroll: 70, paneScroll: 45 });
  });

  it('saves a failure note opened and closed, and drops it with another selection', async () => {
    answerReads({ machines: [machine({ powerFailure: FAILURE }), machine({ id: 'm-2', name: 'db' })] });
    await mount();
    fireEvent.click(screen.getByText('build-01'));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Show Full Message' }));
    await settle();
    expect(lastSave()).toMatchObject({ selected: 'm-1', noteOpen: 'm-1' });

    fireEvent.click(screen.getByRole('button', { name: 'Show Less' }));
    await settle();
    expect(lastSave()).not.toHaveProperty('noteOpen');

    fireEvent.click(screen.getByRole('button', { name: 'Show Full Message' }));
    fireEvent.click(screen.getByText('db'));
    await settle();
    expect(lastSave()).toMatchObject({ selected: 'm-2' });
    expect(lastSave()).not.toHaveProperty('noteOpen');
  });
});

describe('Preferences put back', () => {
  const regionInput = () => screen.getByRole('combobox', { name: 'Region' }) as HTMLInputElement;

  beforeEach(() => {
    fake.answer(op('prefs', 'Diagnostics'), () => ({ report: report() }));
    fake.answer(op('autostart', 'Enabled'), () => false);
  });

  it('comes back scrolled and with its unsaved region when it was open as the window went', async () => {
    keep({ view: 'preferences', prefsScroll: 300, prefsDraft: 'eu-central-9' });
    await mount();
    expect(regionInput().value).toBe('eu-central-9');
    expect((document.querySelector('.prefs-body') as HTMLElement).scrollTop).toBe(300);
    expect(screen.getByRole('button', { name: 'Save' }).hasAttribute('disabled')).toBe(false);
  });

  it.each([
    { what: 'closed before', kept: { view: 'machines', prefsScroll: 300, prefsDraft: 'eu-central-9' } },
    { what: 'asked for from the tray after it was closed', kept: { view: 'preferences', prefsScroll: 0 } },
  ])('starts at the top with the saved region when it was $what', async ({ kept }) => {
    keep(kept);
    await mount();
    if (!prefsShown()) fireEvent.click(screen.getByRole('button', { name: 'Preferences' }));
    await settle();
    expect(regionInput().value).toBe(report().region.preference);
    expect((document.querySelector('.prefs-body') as HTMLElement).scrollTop).toBe(0);
  });

  it('keeps a draft while open and forgets it, and the offset, when closed', async () => {
    keep({});
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Preferences' }));
    await settle();
    const body = document.querySelector('.prefs-body') as HTMLElement;
    body.scrollTop = 300;
    fireEvent.scroll(body);
    fireEvent.input(regionInput(), { target: { value: 'ap-south-7' } });
    await settle();
    await new Promise((resolve) => setTimeout(resolve, 300));
    await settle();
    expect(lastSave()).toMatchObject({ view: 'preferences', prefsScroll: 300, prefsDraft: 'ap-south-7' });

    fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(lastSave()).toMatchObject({ view: 'machines', prefsScroll: 0 });
    expect(lastSave()).not.toHaveProperty('prefsDraft');

    // The tray's Preferences now opens it at the top, with no draft.
    fake.emit('preferences:open');
    await settle();
    await settle();
    expect(regionInput().value).toBe(report().region.preference);
    expect((document.querySelector('.prefs-body') as HTMLElement).scrollTop).toBe(0);
  });
});
