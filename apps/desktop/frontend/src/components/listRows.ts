import type { Machine } from '../types';
import { createRow, type RowFacts, updateRow } from './machineRow';

interface Entry {
  row: HTMLLIElement;
  facts: RowFacts;
  /** The last sync that placed the row. */
  sync: number;
}

/**
 * The rows of a list element kept in step with a list of machines, keyed by
 * machine id as Preact keys children: a row is made once, redrawn only where
 * what it shows changed, and moved only when the order changed. The list
 * element holds nothing else, and nothing else changes its children.
 */
export class ListRows {
  private readonly entries = new Map<string, Entry>();
  private syncs = 0;

  constructor(private readonly list: HTMLElement) {}

  /** Rows for `machines` in their order; the row at `selectedIndex` (-1: none) is selected. */
  sync(machines: readonly Machine[], selectedIndex: number, hasIssues: (machine: Machine) => boolean): void {
    const sync = ++this.syncs;
    // The first fill goes in as one insertion.
    const fresh = this.entries.size === 0 ? document.createDocumentFragment() : null;
    const parent = fresh ?? this.list;
    // The row that should come next is moved or made in front of `next`.
    let next: ChildNode | null = fresh ? null : this.list.firstChild;
    machines.forEach((machine, index) => {
      const facts: RowFacts = { machine, selected: index === selectedIndex, hasIssues: hasIssues(machine) };
      let key = machine.id;
      let entry = this.entries.get(key);
      // An id that came twice in one answer (which the service never sends)
      // gets a key of its own per copy, so every machine it holds is listed.
      for (let copy = 2; entry?.sync === sync; copy++) {
        key = `${machine.id}\u0000${copy}`;
        entry = this.entries.get(key);
      }
      if (entry === undefined) {
        const row = createRow(facts);
        this.entries.set(key, { row, facts, sync });
        parent.insertBefore(row, next);
        return;
      }
      updateRow(entry.row, entry.facts, facts);
      entry.facts = facts;
      entry.sync = sync;
      if (entry.row === next) next = next.nextSibling;
      else parent.insertBefore(entry.row, next);
    });
    if (fresh) this.list.append(fresh);
    for (const [key, entry] of this.entries) {
      if (entry.sync === sync) continue;
      entry.row.remove();
      this.entries.delete(key);
    }
  }
}
