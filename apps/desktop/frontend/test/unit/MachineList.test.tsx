import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { DRAW_ALL_UP_TO } from '../../src/components/listWindow';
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

describe('machine row', () => {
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

describe('rows across renders', () => {
  const props = { onSelect: vi.fn(), onToggle: vi.fn(), isBusy: () => false };
  const named = (ids: string[]) => ids.map((id) => machine({ id, name: `name-${id}` }));
  const rowsOf = (list: HTMLElement) => [...list.children] as HTMLElement[];

  it.each([
    { from: ['a', 'b', 'c'], to: ['a', 'b', 'c'] },
    { from: ['a', 'b', 'c'], to: ['c', 'b', 'a'] },
    { from: ['a', 'b', 'c'], to: ['b', 'c', 'a'] },
    { from: ['a', 'b', 'c'], to: ['c', 'a', 'b'] },
    { from: ['a', 'b', 'c'], to: ['z', 'a', 'b', 'c'] },
    { from: ['a', 'b', 'c'], to: ['a', 'z', 'c', 'y'] },
    { from: ['a', 'b', 'c'], to: ['a', 'c'] },
    { from: ['a', 'b', 'c'], to: [] },
    { from: [], to: ['a', 'b'] },
    { from: ['a', 'b', 'c'], to: ['x', 'y'] },
    { from: ['a', 'b'], to: ['a', 'a', 'b'] },
    { from: ['a', 'a', 'b'], to: ['b', 'a'] },
  ])('$from to $to: the rows in the new order, each kept machine on its own row', ({ from, to }) => {
    const { list, rerender } = renderList({ machines: named(from) });
    // Rows by id, the first copy of a repeated id.
    const before = new Map(rowsOf(list).reverse().map((row) => [row.id, row]));
    rerender(<MachineList machines={named(to)} selectedID={null} hasIssues={() => false} {...props} />);
    const rows = rowsOf(list);
    expect(rows.map((row) => row.id)).toEqual(to.map((id) => `machine-${id}`));
    expect(rows.map((row) => row.querySelector('.row-name')?.textContent)).toEqual(to.map((id) => `name-${id}`));
    // A machine listed before keeps its element: no row is made again.
    const firsts = rows.filter((row, i) => rows.findIndex((r) => r.id === row.id) === i);
    for (const row of firsts) if (before.has(row.id)) expect(row).toBe(before.get(row.id));
  });

  it('leaves every row alone on a poll that changes nothing, and redraws only the row that changed', () => {
    const machines = named(['a', 'b', 'c']);
    const { list, rerender } = renderList({ machines, selectedID: 'a' });
    const observer = new MutationObserver(() => undefined);
    observer.observe(list, { subtree: true, childList: true, attributes: true, characterData: true });
    const render = (next: Machine[]) =>
      rerender(<MachineList machines={next} selectedID="a" hasIssues={() => false} {...props} />);

    render(structuredClone(machines));
    expect(observer.takeRecords()).toEqual([]);

    const next = structuredClone(machines);
    next[1] = { ...next[1], state: 'stopping', label: 'stopping…' };
    render(next);
    const touched = new Set(observer.takeRecords().map((r) => (r.target as Node).parentElement?.closest('li') ?? r.target));
    expect([...touched].map((row) => (row as Element).id)).toEqual(['machine-b']);
    observer.disconnect();
  });

  // A row redrawn for new facts must read exactly as one drawn from them.
  const base = machine({ id: 'a', name: 'alpha', location: 'us-east-2', label: 'running' });
  it.each([
    { what: 'state', after: { ...base, state: 'stopping', label: 'stopping…' } },
    { what: 'name', after: { ...base, name: 'alpha-2' } },
    { what: 'location gone', after: { ...base, location: '' } },
    { what: 'hold placed', after: { ...base, held: true, heldUntil: '2025-03-14T20:00:00Z' } },
    { what: 'hold end', before: { held: true, heldUntil: '2025-03-14T20:00:00Z' }, after: { ...base, held: true, heldUntil: '2025-03-14T22:00:00Z' } },
    { what: 'hold released', before: { held: true }, after: base },
    { what: 'power failure', after: { ...base, powerFailure: 'quota' } },
    { what: 'power failure cleared', before: { powerFailure: 'quota', held: true }, after: { ...base, held: true } },
    { what: 'issues', after: base, issues: true },
    { what: 'issues cleared', before: { powerFailure: 'quota' }, beforeIssues: true, after: base },
    { what: 'selection', after: base, selected: true },
    { what: 'selection cleared', beforeSelected: true, after: base },
  ])('a redrawn row for a change of $what reads as a new one', ({ before = {}, beforeIssues = false, beforeSelected = false, after, issues = false, selected = false }) => {
    const { list, rerender } = renderList({
      machines: [{ ...base, ...before }],
      selectedID: beforeSelected ? 'a' : null,
      hasIssues: () => beforeIssues,
    });
    const row = list.firstElementChild;
    rerender(<MachineList machines={[after]} selectedID={selected ? 'a' : null} hasIssues={() => issues} {...props} />);
    expect(list.firstElementChild).toBe(row);
    const redrawn = list.innerHTML;
    cleanup();
    const { list: fresh } = renderList({ machines: [after], selectedID: selected ? 'a' : null, hasIssues: () => issues });
    expect(redrawn).toBe(fresh.innerHTML);
  });
});

describe('a fleet larger than the list draws whole', () => {
  const fleet = (count: number) =>
    Array.from({ length: count }, (_, i) => machine({ id: `m-${i + 1}`, name: `node-${i + 1}` }));
  const props = { onSelect: vi.fn(), onToggle: vi.fn(), isBusy: () => false, hasIssues: () => false };
  const rowIds = (list: HTMLElement) => [...list.children].map((row) => row.id);

  // Without layout (jsdom) the view counts as a tall one: a screenful of
  // rows and those past its edge.
  it.each([
    { count: DRAW_ALL_UP_TO, drawn: DRAW_ALL_UP_TO, placed: false },
    { count: DRAW_ALL_UP_TO + 1, drawn: 29, placed: true },
  ])('$count machines: $drawn rows drawn', ({ count, drawn, placed }) => {
    render(<MachineList machines={fleet(count)} selectedID={null} {...props} />);
    const list = screen.getByRole('listbox', { name: 'Machines' });
    expect(list.children).toHaveLength(drawn);
    const first = list.firstElementChild as HTMLElement;
    expect(first.getAttribute('aria-setsize')).toBe(placed ? String(count) : null);
    expect(first.getAttribute('aria-posinset')).toBe(placed ? '1' : null);
  });

  it('draws the selected row out of view apart, in its place among the rows, and whole again when the fleet shrinks', () => {
    const { rerender } = render(<MachineList machines={fleet(1200)} selectedID="m-900" {...props} />);
    const list = screen.getByRole('listbox', { name: 'Machines' });
    expect(list.getAttribute('aria-activedescendant')).toBe('machine-m-900');
    const apart = document.getElementById('machine-m-900') as HTMLElement;
    expect(rowIds(list).at(-1)).toBe('machine-m-900');
    expect(apart.hasAttribute('data-apart')).toBe(true);
    expect(apart.getAttribute('aria-posinset')).toBe('900');
    expect(apart.style.top).toBe(`${899 * 53.5}px`);
    expect(list.style.paddingBottom).toBe(`${(1200 - 29) * 53.5}px`);

    rerender(<MachineList machines={fleet(900)} selectedID="m-900" {...props} />);
    expect(list.children).toHaveLength(900);
    expect(rowIds(list).at(-1)).toBe('machine-m-900');
    expect(list.style.paddingBottom).toBe('');
    expect([...list.children].some((row) => row.hasAttribute('data-apart') || row.hasAttribute('aria-posinset'))).toBe(false);
  });
});
