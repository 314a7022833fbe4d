// The window's view, selection and scroll offsets kept with the application
// and put back when the page loads afresh.
import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../../dev/fakeRuntime';
import { App } from '../../src/App';
import { answerInTurn, answerReads, deferred, MACHINES, op, settle, VIEW_STATE_GET } from './backend';
import { machine } from './fixtures';

const MACHINE_LIST = [machine(), machine({ id: 'm-2', name: 'db' }), machine({ id: 'm-3', name: 'web' })];

const selectedRow = () => screen.queryByRole('option', { selected: true })?.id ?? null;
const prefsShown = () => screen.queryByRole('dialog', { name: 'Preferences' }) !== null;
const saves = () => fake.callsOf('Set').map((c) => c.args[0] as Record<string, unknown>);
const lastSave = () => saves().at(-1);

function keep(state: unknown) {
  fake.answer(VIEW_STATE_GET, () => state);
}

async function mount() {
  render(<App />);
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  answerReads({ machines: MACHINE_LIST });
  fake.answer(op('prefs', 'Diagnostics'), () => new Promise(() => undefined));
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

  it('opens the machines when the application cannot answer', async () => {
    fake.answer(VIEW_STATE_GET, () => {
      throw new Error('unknown operation');
    });
    await mount();
    expect(prefsShown()).toBe(false);
    expect(screen.getAllByRole('option')).toHaveLength(3);
    expect(selectedRow()).toBeNull();
  });

  it('does not hold the first machine read for the kept state', async () => {
    const kept = deferred();
    fake.answer(VIEW_STATE_GET, () => kept.promise);
    await mount();
    expect(screen.getAllByRole('option')).toHaveLength(3);

    kept.resolve({ selected: 'm-3' });
    await settle();
    expect(selectedRow()).toBe('machine-m-3');
  });

  it('selects the kept machine only once a machine read has answered with it', async () => {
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

  it('forgets a machine gone since, so it is not selected when one of that id comes back', async () => {
    keep({ selected: 'm-9' });
    await mount();
    answerReads({ machines: [...MACHINE_LIST, machine({ id: 'm-9', name: 'late' })] });
    await vi.advanceTimersByTimeAsync(45_000);
    await settle();
    expect(screen.getAllByRole('option')).toHaveLength(4);
    expect(selectedRow()).toBeNull();
    fireEvent.click(screen.getByText('db'));
    await settle();
    expect(lastSave()).toMatchObject({ view: 'machines', selected: 'm-2' });
  });

  it('keeps what the user changed before the application answered', async () => {
    const kept = deferred();
    fake.answer(VIEW_STATE_GET, () => kept.promise);
    await mount();
    fireEvent.click(screen.getByText('web'));
    await settle();
    expect(saves()).toEqual([]);

    kept.resolve({ view: 'machines', selected: 'm-2', listScroll: 0 });
    await settle();
    expect(selectedRow()).toBe('machine-m-3');
    expect(lastSave()).toMatchObject({ selected: 'm-3' });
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
    // After the paint's other effects, on a timer of its own.
    await vi.waitFor(() => expect(list().scrollTop).toBe(120));
    expect((document.querySelector('.pane') as HTMLElement).scrollTop).toBe(45);
    expect(saves()).toEqual([]);
  });
});
