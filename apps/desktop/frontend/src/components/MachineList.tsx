import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Machine } from '../types';
import { ListWindow } from './listWindow';
import { machineIdOfRow, rowElementId } from './machineRow';

export interface MachineListProps {
  machines: Machine[];
  selectedID: string | null;
  onSelect(id: string): void;
  onToggle(machine: Machine): void;
  isBusy(machine: Machine): boolean;
  hasIssues(machine: Machine): boolean;
}

/**
 * The fleet as a list box. The list keeps the keyboard focus and names the
 * selected row as its active descendant; rows never take focus, which is
 * what lets a screen reader announce the selection as it moves. Preact draws
 * the list element; its rows are kept by ListWindow (see machineRow for why),
 * which draws only the rows in view of a very large fleet.
 */
export function MachineList({ machines, selectedID, onSelect, onToggle, isBusy, hasIssues }: MachineListProps) {
  const listRef = useRef<HTMLUListElement>(null);
  const rows = useRef<ListWindow | null>(null);
  const at = selectedID === null ? -1 : machines.findIndex((m) => m.id === selectedID);

  // The rows are drawn before the browser paints, in the same render.
  useLayoutEffect(() => {
    if (!listRef.current) return;
    rows.current ??= new ListWindow(listRef.current);
    rows.current.sync(machines, at, hasIssues);
  });

  useLayoutEffect(() => () => rows.current?.dispose(), []);

  // Before the first paint, so no key pressed as the list appears is lost.
  // Without scrolling: the selected row is scrolled into view by itself, and
  // a view put back by the page's later layout effects must stay as it is.
  useLayoutEffect(() => {
    listRef.current?.focus({ preventScroll: true });
  }, []);

  // Only a change of selection scrolls: a poll that moves the selected row
  // must not pull back a user who scrolled away from it. Before the paint,
  // so no frame shows the row out of view (and a view restored over it, by
  // the page's later layout effects, wins).
  useLayoutEffect(() => {
    if (at < 0) return;
    const row = rows.current?.rowOf(at);
    if (!row?.scrollIntoView) return;
    row.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    rows.current?.redraw();
  }, [selectedID]);

  // One listener for every row: a click anywhere in a row selects it.
  function onClick(event: MouseEvent) {
    const row = (event.target as Element | null)?.closest?.('[role="option"]');
    if (!row || row.parentElement !== listRef.current) return;
    const id = machineIdOfRow(row.id);
    if (id !== null) onSelect(id);
  }

  function onKeyDown(event: KeyboardEvent) {
    if (machines.length === 0) return;
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        event.preventDefault();
        const down = event.key === 'ArrowDown';
        let next: number;
        if (at < 0) next = down ? 0 : machines.length - 1;
        else next = down ? Math.min(at + 1, machines.length - 1) : Math.max(at - 1, 0);
        if (next !== at) onSelect(machines[next].id);
        return;
      }
      case ' ':
      case 'Spacebar': {
        if (at < 0) return;
        event.preventDefault();
        const machine = machines[at];
        if (!isBusy(machine)) onToggle(machine);
        return;
      }
    }
  }

  return (
    <ul
      ref={listRef}
      class="list"
      role="listbox"
      aria-label="Machines"
      tabIndex={0}
      aria-activedescendant={at >= 0 ? rowElementId(machines[at].id) : undefined}
      onKeyDown={onKeyDown}
      onClick={onClick}
    />
  );
}
