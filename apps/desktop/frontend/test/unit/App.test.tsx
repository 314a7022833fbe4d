import { fireEvent, render, screen, within } from '@testing-library/preact';
import { render as renderPage } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../../dev/fakeRuntime';
import { App, POLL_MS } from '../../src/App';
import {
  answerInTurn,
  answerReads,
  deferred,
  ISSUES,
  MACHINES,
  machineReads,
  op,
  PENDING_UPDATE,
  settle,
  STATUS,
} from './backend';
import { issue, machine } from './fixtures';

const pane = () => screen.getByRole('complementary', { name: 'Machine details' });
const headerLine = () => screen.getByRole('heading', { name: 'Machines' }).nextElementSibling?.textContent;
const statusStrip = () => screen.getByRole('contentinfo', { name: 'Status' });

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
}

async function mount() {
  const view = render(<App />);
  await settle();
  return view;
}

async function tick() {
  vi.advanceTimersByTime(POLL_MS);
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  setVisibility('visible');
});

afterEach(() => {
  setVisibility('visible');
});

describe('refresh', () => {
  it('reads machines, issues, update and status in that order and shows them', async () => {
    answerReads({
      machines: [machine(), machine({ id: 'm-2', name: 'db', state: 'stopped', label: 'stopped' })],
      update: { version: '0.0.5' },
      status: { profile: 'work', region: 'ljnyc', refused: false },
    });
    await mount();
    expect(fake.calls.map((c) => c.name)).toEqual([MACHINES, ISSUES, PENDING_UPDATE, STATUS]);
    expect(headerLine()).toBe('1 of 2 running');
    expect(screen.getAllByRole('option')).toHaveLength(2);
    expect(statusStrip().textContent).toContain('Signed as work in ljnyc');
    expect(statusStrip().textContent).toContain('Version 0.0.5 installs when you quit Fernhollow.');
  });

  it('asks for the machines while the first render runs, before any frame or timer', async () => {
    answerReads({ machines: [machine()] });
    // Preact's own render, as the page's script does: the testing library's
    // would run every effect at once.
    const root = document.body.appendChild(document.createElement('div'));
    renderPage(<App />, root);
    // Nothing awaited yet: no frame or timer could have run.
    expect(fake.calls.map((c) => c.name)[0]).toBe(MACHINES);
    await settle();
    renderPage(null, root);
    root.remove();
  });

  it.each([
    { failing: MACHINES, header: 'dial tcp: no such host', rows: 0, strip: 'Signed as work in ljnyc', update: true },
    { failing: ISSUES, header: '1 of 1 running', rows: 1, strip: 'Signed as work in ljnyc', update: true },
    { failing: PENDING_UPDATE, header: '1 of 1 running', rows: 1, strip: 'Signed as work in ljnyc', update: false },
    { failing: STATUS, header: '1 of 1 running', rows: 1, strip: '', update: true },
  ])('keeps the other answers when $failing fails', async ({ failing, header, rows, strip, update }) => {
    answerReads({
      machines: [machine()],
      snapshot: { issues: [issue()], polled: true },
      update: { version: '0.0.5' },
      status: { profile: 'work', region: 'ljnyc', refused: false },
    });
    await mount();
    fake.answer(failing, () => {
      throw new Error('dial tcp: no such host');
    });
    await tick();
    expect(fake.calls.slice(4).map((c) => c.name)).toEqual([MACHINES, ISSUES, PENDING_UPDATE, STATUS]);
    expect(headerLine()).toBe(header);
    expect(screen.queryAllByRole('option')).toHaveLength(rows);
    if (rows === 0) expect(screen.getByText(header, { selector: '.empty' })).toBeTruthy();
    expect(statusStrip().querySelector('.identity')?.textContent ?? '').toBe(strip);
    expect(statusStrip().textContent?.includes('0.0.5')).toBe(update);
    // A failed issue read is not captioned: the watcher words its own failures.
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('drops the last snapshot, notice and markers when a later issue read fails', async () => {
    answerReads({
      machines: [machine()],
      snapshot: { issues: [issue()], failure: { kind: 'notActivated', message: 'x' }, polled: true },
    });
    await mount();
    expect(screen.getByRole('status')).toBeTruthy();
    expect(screen.queryByTitle('Open issues, select for details')).toBeTruthy();

    fake.answer(ISSUES, () => {
      throw new Error('bridge closed');
    });
    await tick();
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.queryByTitle('Open issues, select for details')).toBeNull();
  });

  it('shows "No machines enrolled." and 0 of 0 for a null list', async () => {
    answerReads({ machines: null });
    await mount();
    expect(headerLine()).toBe('0 of 0 running');
    expect(screen.getByText('No machines enrolled.')).toBeTruthy();
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it.each([
    { what: 'an empty list', settle: (d: ReturnType<typeof deferred>) => d.resolve([]), then: 'No machines enrolled.' },
    { what: 'a null list', settle: (d: ReturnType<typeof deferred>) => d.resolve(null), then: 'No machines enrolled.' },
    {
      what: 'a failure',
      settle: (d: ReturnType<typeof deferred>) => d.reject(new Error('dial tcp: i/o timeout')),
      then: 'dial tcp: i/o timeout',
    },
  ])('says it is loading until the first machine read answers with $what', async ({ settle: answer, then }) => {
    const first = deferred();
    answerReads();
    answerInTurn(MACHINES, [first]);
    const emptyText = () => document.querySelector('.list-area .empty')?.textContent;
    await mount();
    expect(emptyText()).toBe('Loading machines\u2026');

    answer(first);
    await settle();
    expect(emptyText()).toBe(then);
  });

  it('skips a tick and disables Refresh while a machine read is in flight', async () => {
    const first = deferred();
    const second = deferred();
    answerReads();
    answerInTurn(MACHINES, [first, second]);
    await mount();
    const refresh = screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement;
    expect(refresh.disabled).toBe(true);

    await tick();
    expect(machineReads()).toBe(1);

    first.resolve([machine()]);
    await settle();
    expect(refresh.disabled).toBe(false);
    await tick();
    expect(machineReads()).toBe(2);
  });

  it('makes no call on a tick while the page is hidden, and reads on the first tick after it shows', async () => {
    answerReads({ machines: [machine()] });
    await mount();
    const before = fake.calls.length;

    setVisibility('hidden');
    await tick();
    await tick();
    expect(fake.calls.length).toBe(before);

    setVisibility('visible');
    await settle();
    expect(fake.calls.length).toBe(before);
    await tick();
    expect(machineReads()).toBe(2);
  });

  it('selects the same machine again when a failed read is followed by one that brings it back', async () => {
    let failing = false;
    answerReads({
      machines: () => {
        if (failing) throw new Error('list failed');
        return [machine(), machine({ id: 'm-2', name: 'db' })];
      },
    });
    await mount();
    fireEvent.click(screen.getByText('db'));
    expect(within(pane()).getByRole('heading', { level: 2 }).textContent).toBe('db');

    failing = true;
    await tick();
    expect(within(pane()).getByText('Select a machine')).toBeTruthy();

    failing = false;
    await tick();
    expect(within(pane()).getByRole('heading', { level: 2 }).textContent).toBe('db');
    expect(screen.getByRole('option', { selected: true }).id).toBe('machine-m-2');
  });

  it('stops polling and unsubscribes when it goes away', async () => {
    answerReads();
    const view = await mount();
    expect(fake.subscribers('preferences:open')).toBe(1);
    view.unmount();
    await tick();
    expect(machineReads()).toBe(1);
    expect(fake.subscribers('preferences:open')).toBe(0);
  });
});

describe('actions', () => {
  it('disables the machine controls while its call is pending and reads again afterwards', async () => {
    const start = deferred();
    answerReads({ machines: [machine({ state: 'stopped', label: 'stopped' })] });
    fake.answer(op('fleet', 'Start'), () => start.promise);
    await mount();
    fireEvent.click(screen.getByRole('option'));

    const startButton = within(pane()).getByRole('button', { name: 'Start Machine' }) as HTMLButtonElement;
    fireEvent.click(startButton);
    await settle();
    const buttons = within(pane()).getAllByRole('button') as HTMLButtonElement[];
    expect(buttons.map((b) => b.disabled)).toEqual([true, true, true, true]);
    fireEvent.click(startButton);
    fireEvent.keyDown(screen.getByRole('listbox'), { key: ' ' });
    await settle();
    expect(fake.callsOf('Start')).toHaveLength(1);

    start.resolve(null);
    await settle();
    expect(buttons.map((b) => b.disabled)).toEqual([false, false, false, false]);
    expect(machineReads()).toBe(2);
  });

  it.each([
    { state: 'running', label: 'running', button: 'Stop Machine', call: 'Stop', args: ['m-1'] },
    { state: 'disconnected', label: 'disconnected', button: 'Stop Machine', call: 'Stop', args: ['m-1'] },
    { state: 'stopped', label: 'stopped', button: 'Start Machine', call: 'Start', args: ['m-1'] },
    { state: 'gone', label: 'no longer exists', button: 'Start Machine', call: 'Start', args: ['m-1'] },
    { state: 'running', label: 'running', button: 'Hold 4 Hours', call: 'Hold', args: ['m-1', 240] },
    { state: 'running', label: 'running', button: 'Keep Running 1 Hour', call: 'Hold', args: ['m-1', 60] },
  ])('$button on a $state machine calls $call', async ({ state, label, button, call, args }) => {
    answerReads({ machines: [machine({ state, label })], snapshot: { issues: [issue()], polled: true } });
    await mount();
    fireEvent.click(screen.getByRole('option'));
    fireEvent.click(within(pane()).getByRole('button', { name: button }));
    await settle();
    expect(fake.callsOf(call).map((c) => c.args)).toEqual([args]);
    expect(machineReads()).toBe(2);
  });

  it('releases a hold', async () => {
    answerReads({ machines: [machine({ held: true, heldUntil: '2025-03-14T20:00:00Z' })] });
    await mount();
    fireEvent.click(screen.getByRole('option'));
    fireEvent.click(within(pane()).getByRole('button', { name: 'Release Hold' }));
    await settle();
    expect(fake.callsOf('ReleaseHold').map((c) => c.args)).toEqual([['m-1']]);
  });

  it('shows a failed start until the next read succeeds, and the machine keeps its failure', async () => {
    const followUp = deferred();
    answerReads({ machines: [machine({ state: 'stopped', label: 'stopped' })] });
    fake.answer(op('fleet', 'Start'), () => {
      throw new Error('start m-1: InsufficientInstanceCapacity');
    });
    await mount();
    answerInTurn(MACHINES, [followUp]);
    fireEvent.click(screen.getByRole('option'));
    fireEvent.click(within(pane()).getByRole('button', { name: 'Start Machine' }));
    await settle();
    expect(headerLine()).toBe('start m-1: InsufficientInstanceCapacity');

    followUp.resolve([machine({ state: 'stopped', label: 'stopped', powerFailure: 'InsufficientInstanceCapacity in us-east-2a' })]);
    await settle();
    expect(headerLine()).toBe('0 of 1 running');
    expect(within(pane()).getByText('InsufficientInstanceCapacity in us-east-2a')).toBeTruthy();
  });

  it('reads again when an action ends while an earlier read is still in flight', async () => {
    // The read in flight may have left the service before the action landed.
    const poll = deferred();
    const followUp = deferred();
    const start = deferred();
    answerReads({ machines: [machine({ state: 'stopped', label: 'stopped' })] });
    fake.answer(op('fleet', 'Start'), () => start.promise);
    await mount();
    fireEvent.click(screen.getByRole('option'));
    fireEvent.click(within(pane()).getByRole('button', { name: 'Start Machine' }));
    answerInTurn(MACHINES, [poll, followUp]);
    await tick();
    start.resolve(null);
    await settle();
    expect(machineReads()).toBe(2);

    poll.resolve([machine({ state: 'stopped', label: 'stopped' })]);
    await settle();
    expect(machineReads()).toBe(3);
    followUp.resolve([machine({ state: 'starting', label: 'starting…' })]);
    await settle();
    expect(within(pane()).getByText('starting…')).toBeTruthy();
  });

  it('lets actions on different machines overlap, each clearing only its own pending mark', async () => {
    const first = deferred();
    const second = deferred();
    answerReads({ machines: [machine(), machine({ id: 'm-2', name: 'db' })] });
    answerInTurn(op('fleet', 'Stop'), [first, second]);
    await mount();
    const rows = screen.getAllByRole('option');
    fireEvent.click(rows[0]);
    fireEvent.click(within(pane()).getByRole('button', { name: 'Stop Machine' }));
    fireEvent.click(rows[1]);
    fireEvent.click(within(pane()).getByRole('button', { name: 'Stop Machine' }));
    await settle();

    first.resolve(null);
    await settle();
    expect((within(pane()).getByRole('button', { name: 'Stop Machine' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(rows[0]);
    expect((within(pane()).getByRole('button', { name: 'Stop Machine' }) as HTMLButtonElement).disabled).toBe(false);
    second.resolve(null);
  });

  it('calls the restart once per click without waiting for it', async () => {
    answerReads({ update: { version: '0.0.5' } });
    fake.answer(op('updatenotice', 'RestartForUpdate'), () => new Promise(() => undefined));
    await mount();
    const install = screen.getByRole('button', { name: 'Install and reopen' });
    fireEvent.click(install);
    fireEvent.click(install);
    await settle();
    expect(fake.callsOf('RestartForUpdate')).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Install and reopen' })).toBe(install);
  });
});

describe('failure note', () => {
  const failing = (id: string, name: string) =>
    machine({ id, name, state: 'stopped', label: 'stopped', powerFailure: `start ${id} failed: no capacity` });

  it('stays open across polls of the same machine and closes when another is selected', async () => {
    answerReads({ machines: [failing('m-1', 'one'), failing('m-2', 'two')] });
    await mount();
    const [one, two] = screen.getAllByRole('option');
    fireEvent.click(one);
    fireEvent.click(within(pane()).getByRole('button', { name: 'Show Full Message' }));

    await tick();
    await tick();
    expect(machineReads()).toBe(3);
    expect(within(pane()).getByRole('button', { name: 'Show Less' })).toBeTruthy();

    fireEvent.click(two);
    expect(within(pane()).getByRole('button', { name: 'Show Full Message' })).toBeTruthy();
    fireEvent.click(one);
    expect(within(pane()).getByRole('button', { name: 'Show Full Message' })).toBeTruthy();
  });
});

describe('notice', () => {
  it.each([
    { machinesFail: false, wording: 'It needs quillard:ReadFeed on quillard:Feed(self).' },
    { machinesFail: true, wording: 'The API refused this credential.' },
  ])('words a refused feed by whether machines load (fail: $machinesFail)', async ({ machinesFail, wording }) => {
    answerReads({
      machines: () => {
        if (machinesFail) throw new Error('AccessDenied');
        return [machine()];
      },
      snapshot: { issues: [], failure: { kind: 'accessDenied', message: 'AccessDenied' }, polled: true },
    });
    await mount();
    expect(screen.getByRole('status').textContent).toContain(wording);
  });

  it('never shows a staged update across the top', async () => {
    answerReads({ update: { version: '0.0.5' } });
    await mount();
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('markers and issues', () => {
  it('marks only machines with issues and shows a machine its own issues', async () => {
    answerReads({
      machines: [machine(), machine({ id: 'm-2', name: 'db' })],
      snapshot: {
        issues: [
          issue({ id: 'a', title: 'First for m-1' }),
          issue({ id: 'b', title: 'Feed-wide', machineId: undefined, canHold: false }),
          issue({ id: 'c', title: 'Second for m-1', canHold: false }),
        ],
        polled: true,
      },
    });
    await mount();
    const [one, two] = screen.getAllByRole('option');
    expect(within(one).queryByTitle('Open issues, select for details')).toBeTruthy();
    expect(within(two).queryByTitle('Open issues, select for details')).toBeNull();
    fireEvent.click(one);
    expect(within(pane()).getByText('2 open issues')).toBeTruthy();
    expect(within(pane()).getAllByRole('button', { name: 'Keep Running 1 Hour' })).toHaveLength(1);
    expect(within(pane()).queryByText('Feed-wide')).toBeNull();
  });
});

describe('preferences', () => {
  it('opens on the event and on the button, and keeps polling beneath', async () => {
    answerReads();
    fake.answer(op('prefs', 'Diagnostics'), () => new Promise(() => undefined));
    await mount();
    fake.emit('preferences:open');
    await settle();
    expect(screen.getByRole('dialog', { name: 'Preferences' })).toBeTruthy();
    expect(screen.queryByRole('heading', { name: 'Machines' })).toBeNull();

    fake.emit('preferences:open');
    await settle();
    expect(fake.callsOf('Diagnostics')).toHaveLength(1);

    await tick();
    expect(machineReads()).toBe(2);

    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.getByRole('heading', { name: 'Machines' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Preferences' }));
    expect(screen.getByRole('dialog', { name: 'Preferences' })).toBeTruthy();
  });

  it('gives the focus back to the machine list when Preferences closes', async () => {
    answerReads({ machines: [machine()] });
    fake.answer(op('prefs', 'Diagnostics'), () => new Promise(() => undefined));
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Preferences' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.activeElement).toBe(screen.getByRole('listbox'));
  });
});
