import { fireEvent, render, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { DetailPane, type DetailPaneProps } from '../../src/components/DetailPane';
import { stamp } from '../../src/stamp';
import { issue, machine } from './fixtures';

function renderPane(props: Partial<DetailPaneProps> = {}) {
  const handlers = { onToggle: vi.fn(), onHold: vi.fn(), onRelease: vi.fn(), onHoldFromIssue: vi.fn() };
  const view = render(<DetailPane machine={machine()} busy={false} issues={[]} {...handlers} {...props} />);
  return { ...view, ...handlers, pane: screen.getByRole('complementary', { name: 'Machine details' }) };
}

const buttonNames = (pane: HTMLElement) => within(pane).queryAllByRole('button').map((b) => b.textContent);

describe('DetailPane', () => {
  it('shows only the placeholder without a machine', () => {
    const { pane } = renderPane({ machine: null });
    expect(pane.textContent).toBe('Select a machine');
  });

  it.each([
    { state: 'running', held: false, buttons: ['Stop Machine', 'Hold 1 Hour', 'Hold 4 Hours', 'Hold 24 Hours'] },
    { state: 'starting', held: false, buttons: ['Stop Machine', 'Hold 1 Hour', 'Hold 4 Hours', 'Hold 24 Hours'] },
    { state: 'disconnected', held: true, buttons: ['Stop Machine', 'Release Hold'] },
    { state: 'stopping', held: true, buttons: ['Start Machine', 'Release Hold'] },
    { state: 'stopped', held: false, buttons: ['Start Machine', 'Hold 1 Hour', 'Hold 4 Hours', 'Hold 24 Hours'] },
    { state: 'gone', held: false, buttons: ['Start Machine', 'Hold 1 Hour', 'Hold 4 Hours', 'Hold 24 Hours'] },
  ])('$state, held $held: $buttons', ({ state, held, buttons }) => {
    const { pane } = renderPane({ machine: machine({ state, held }) });
    expect(buttonNames(pane)).toEqual(buttons);
  });

  it('asks for each hold choice in minutes and releases a hold', () => {
    const m = machine();
    const { pane, onHold, onToggle } = renderPane({ machine: m });
    for (const name of ['Hold 1 Hour', 'Hold 4 Hours', 'Hold 24 Hours', 'Stop Machine']) {
      fireEvent.click(within(pane).getByRole('button', { name }));
    }
    expect(onHold.mock.calls).toEqual([
      [m, 60],
      [m, 240],
      [m, 1440],
    ]);
    expect(onToggle.mock.calls).toEqual([[m]]);
  });

  it('disables every button while busy, the issue button too', () => {
    const { pane, onToggle } = renderPane({ busy: true, issues: [issue()] });
    const buttons = within(pane).getAllByRole('button') as HTMLButtonElement[];
    expect(buttons.filter((b) => !b.disabled).map((b) => b.textContent)).toEqual([]);
    expect(buttons.map((b) => b.textContent)).toContain('Keep Running 1 Hour');
    expect(onToggle).not.toHaveBeenCalled();
  });

  it.each([
    { over: {}, button: true },
    { over: { canHold: false }, button: false },
    { over: { machineId: undefined }, button: false },
    { over: { machineId: '' }, button: false },
  ])('issue hold button for $over', ({ over, button }) => {
    const { pane, onHoldFromIssue } = renderPane({ issues: [issue(over)] });
    const found = within(pane).queryByRole('button', { name: 'Keep Running 1 Hour' });
    expect(!!found).toBe(button);
    if (found) {
      fireEvent.click(found);
      expect(onHoldFromIssue.mock.calls).toEqual([['m-1']]);
    }
  });

  it('lists issues under their count, with messages only when present', () => {
    const { pane } = renderPane({
      issues: [issue({ id: 'a', title: 'Will stop soon' }), issue({ id: 'b', title: 'No message', message: undefined, canHold: false })],
    });
    const section = within(pane).getByRole('region', { name: 'Open issues' });
    expect(within(section).getByRole('heading').textContent).toBe('2 open issues');
    expect([...section.querySelectorAll('.issue')].map((e) => e.querySelectorAll('.issue-message').length)).toEqual([1, 0]);
  });

  it('shows the machine fields that have values, cloud state verbatim, times stamped', () => {
    const { pane } = renderPane({
      machine: machine({
        id: 'm-91be77',
        accountName: 'acme',
        cloudPowerState: 'terminated',
        cloudPowerStateAt: '2025-03-14T12:00:00Z',
        enrolledAt: '2025-02-02T10:00:00Z',
        publicIp: '3.145.20.17',
      }),
    });
    const section = within(pane).getByRole('region', { name: 'Machine' });
    const rows = [...section.querySelectorAll('.field')].map((f) => [f.children[0].textContent, f.children[1].textContent]);
    expect(rows).toEqual([
      ['ID', 'm-91be77'],
      ['Account', 'acme'],
      ['Location', 'us-east-2'],
      ['Cloud state', 'terminated'],
      ['Cloud seen', stamp('2025-03-14T12:00:00Z')],
      ['Public IP', '3.145.20.17'],
      ['Enrolled', stamp('2025-02-02T10:00:00Z')],
    ]);
    expect(section.querySelector('.field .mono')?.textContent).toBe('m-91be77');
  });

  it('leaves out the Schedule section and its rule when no time is known', () => {
    const { pane } = renderPane({ machine: machine({ cloudPowerState: 'running' }) });
    expect(within(pane).queryByRole('region', { name: 'Schedule' })).toBeNull();
    expect(within(pane).queryByText('Cloud seen')).toBeNull();
    expect(pane.querySelectorAll('hr')).toHaveLength(1);
  });

  it('shows the schedule rows that have times', () => {
    const { pane } = renderPane({ machine: machine({ held: true, heldUntil: '2025-03-14T20:00:00Z', autoStopAt: '' }) });
    const section = within(pane).getByRole('region', { name: 'Schedule' });
    expect([...section.querySelectorAll('dt')].map((e) => e.textContent)).toEqual(['Held until']);
    expect(pane.querySelectorAll('hr')).toHaveLength(2);
  });
});

describe('FailureNote', () => {
  it('shows the failure cut, then whole, with the button always there', () => {
    const { pane } = renderPane({ machine: machine({ powerFailure: 'short' }) });
    const message = within(pane).getByText('short');
    expect(within(pane).getByText('Last attempt failed')).toBeTruthy();
    expect(message.classList.contains('clamped')).toBe(true);
    fireEvent.click(within(pane).getByRole('button', { name: 'Show Full Message' }));
    expect(message.classList.contains('clamped')).toBe(false);
    fireEvent.click(within(pane).getByRole('button', { name: 'Show Less' }));
    expect(message.classList.contains('clamped')).toBe(true);
  });

  it('is absent without a failure', () => {
    const { pane } = renderPane({ machine: machine({ powerFailure: '' }) });
    expect(within(pane).queryByText('Last attempt failed')).toBeNull();
  });
});
