import { fireEvent, render, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { MachineList, type MachineListProps } from '../../src/components/MachineList';
import { stamp } from '../../src/stamp';
import type { Machine } from '../../src/types';
import { machine } from './fixtures';

const three = [
  machine({ id: 'a', name: 'alpha' }),
  machine({ id: 'b', name: 'bravo', state: 'starting', label: 'starting…' }),
  machine({ id: 'c', name: 'charlie', state: 'stopped', label: 'stopped' }),
];

function renderList(props: Partial<MachineListProps> = {}) {
  const handlers = {
    onSelect: vi.fn(),
    onToggle: vi.fn(),
    isBusy: vi.fn((m: Machine) => m.state === 'starting' || m.state === 'stopping'),
    hasIssues: vi.fn(() => false),
  };
  const view = render(<MachineList machines={three} selectedID={null} {...handlers} {...props} />);
  return { ...view, ...handlers, list: screen.getByRole('listbox', { name: 'Machines' }) };
}

describe('MachineList keyboard', () => {
  it.each([
    { selected: null, key: 'ArrowDown', selects: 'a', prevented: true },
    { selected: null, key: 'ArrowUp', selects: 'c', prevented: true },
    { selected: 'gone-away', key: 'ArrowDown', selects: 'a', prevented: true },
    { selected: 'gone-away', key: 'ArrowUp', selects: 'c', prevented: true },
    { selected: 'a', key: 'ArrowDown', selects: 'b', prevented: true },
    { selected: 'c', key: 'ArrowUp', selects: 'b', prevented: true },
    { selected: 'c', key: 'ArrowDown', selects: null, prevented: true },
    { selected: 'a', key: 'ArrowUp', selects: null, prevented: true },
    { selected: 'a', key: 'Enter', selects: null, prevented: false },
    { selected: 'a', key: 'Home', selects: null, prevented: false },
    { selected: null, key: 'x', selects: null, prevented: false },
  ])('$key from $selected', ({ selected, key, selects, prevented }) => {
    const { list, onSelect, onToggle } = renderList({ selectedID: selected });
    const notCancelled = fireEvent.keyDown(list, { key });
    expect(!notCancelled).toBe(prevented);
    expect(onSelect.mock.calls).toEqual(selects ? [[selects]] : []);
    expect(onToggle).not.toHaveBeenCalled();
  });

  it.each([
    { selected: 'a', busy: false, toggles: true, prevented: true },
    { selected: 'b', busy: false, toggles: false, prevented: true },
    { selected: 'c', busy: true, toggles: false, prevented: true },
    { selected: null, busy: false, toggles: false, prevented: false },
    { selected: 'gone-away', busy: false, toggles: false, prevented: false },
  ])('Space on $selected (pending: $busy)', ({ selected, busy, toggles, prevented }) => {
    const isBusy = (m: Machine) => busy || m.state === 'starting';
    const { list, onToggle } = renderList({ selectedID: selected, isBusy });
    const notCancelled = fireEvent.keyDown(list, { key: ' ' });
    expect(!notCancelled).toBe(prevented);
    expect(onToggle.mock.calls).toEqual(toggles ? [[three.find((m) => m.id === selected)]] : []);
  });

  it('ignores every key on an empty list', () => {
    const { list, onSelect, onToggle } = renderList({ machines: [] });
    for (const key of ['ArrowDown', 'ArrowUp', ' ']) expect(fireEvent.keyDown(list, { key })).toBe(true);
    expect(onSelect).not.toHaveBeenCalled();
    expect(onToggle).not.toHaveBeenCalled();
  });
});

describe('MachineList semantics', () => {
  it('takes the focus on mount and names the selected row as its active descendant', () => {
    const { list } = renderList({ selectedID: 'b' });
    expect(document.activeElement).toBe(list);
    expect(list.getAttribute('aria-activedescendant')).toBe('machine-b');
    const rows = within(list).getAllByRole('option');
    expect(rows.map((r) => r.id)).toEqual(['machine-a', 'machine-b', 'machine-c']);
    expect(rows.map((r) => r.getAttribute('aria-selected'))).toEqual(['false', 'true', 'false']);
    expect(rows.every((r) => !r.hasAttribute('tabindex'))).toBe(true);
  });

  it('has no active descendant when the selected machine is not listed', () => {
    const { list } = renderList({ selectedID: 'gone-away' });
    expect(list.hasAttribute('aria-activedescendant')).toBe(false);
    expect(within(list).queryByRole('option', { selected: true })).toBeNull();
  });

  it('selects a row on a click anywhere in it', () => {
    const { onSelect } = renderList();
    fireEvent.click(screen.getByText('charlie'));
    fireEvent.click(screen.getByText('us-east-2 · starting…'));
    expect(onSelect.mock.calls).toEqual([['c'], ['b']]);
  });

  it('scrolls the newly selected row into view with the least movement', () => {
    const scrolled: [string, ScrollIntoViewOptions | boolean | undefined][] = [];
    Element.prototype.scrollIntoView = function (this: Element, options?: ScrollIntoViewOptions | boolean) {
      scrolled.push([this.id, options]);
    };
    const { rerender } = renderList({ selectedID: 'a' });
    const props = { onSelect: vi.fn(), onToggle: vi.fn(), isBusy: () => false, hasIssues: () => false };
    rerender(<MachineList machines={three} selectedID="c" {...props} />);
    // A poll that brings the same list does not move it, nor one that moves
    // the selected row (a user who scrolled away stays where they are).
    rerender(<MachineList machines={structuredClone(three)} selectedID="c" {...props} />);
    rerender(<MachineList machines={structuredClone(three).reverse()} selectedID="c" {...props} />);
    expect(scrolled).toEqual([
      ['machine-a', { block: 'nearest', inline: 'nearest' }],
      ['machine-c', { block: 'nearest', inline: 'nearest' }],
    ]);
    delete (Element.prototype as Partial<Element>).scrollIntoView;
  });
});

describe('MachineRow', () => {
  it.each([
    { location: 'us-east-2', label: 'running', meta: 'us-east-2 · running' },
    { location: '', label: 'stopped', meta: 'stopped' },
    { location: 'ljnyc', label: '', meta: 'ljnyc' },
  ])('meta line "$meta"', ({ location, label, meta }) => {
    renderList({ machines: [machine({ location, label })] });
    expect(screen.getByRole('option').querySelector('.row-meta')?.textContent).toBe(meta);
  });

  it.each([
    { over: {}, issues: false, markers: [] },
    { over: { held: true, heldUntil: '2025-03-14T20:00:00Z' }, issues: false, markers: [`Idle hold until ${stamp('2025-03-14T20:00:00Z')}`] },
    { over: { held: true }, issues: false, markers: ['Idle hold'] },
    { over: { held: true, heldUntil: '0001-01-01T00:00:00Z' }, issues: false, markers: ['Idle hold'] },
    { over: { held: false, heldUntil: '2025-03-14T10:00:00Z' }, issues: false, markers: [] },
    { over: { powerFailure: 'quota' }, issues: false, markers: ['Last power attempt failed, select for details'] },
    {
      over: { held: true, powerFailure: 'quota' },
      issues: true,
      markers: ['Idle hold', 'Last power attempt failed, select for details', 'Open issues, select for details'],
    },
  ])('markers $markers', ({ over, issues, markers }) => {
    renderList({ machines: [machine(over)], hasIssues: () => issues });
    const titles = [...screen.getByRole('option').querySelectorAll('.marker')].map((m) => m.getAttribute('title'));
    expect(titles).toEqual(markers);
  });

  it.each([
    ['running', 'dot-running'],
    ['starting', 'dot-transition'],
    ['stopping', 'dot-transition'],
    ['disconnected', 'dot-down'],
    ['gone', 'dot-gone'],
    ['stopped', 'dot-idle'],
    ['hibernating', 'dot-idle'],
  ])('%s draws %s', (state, dot) => {
    renderList({ machines: [machine({ state })] });
    expect(screen.getByRole('option').querySelector('.dot')?.classList.contains(dot)).toBe(true);
  });
});
