import { stamp } from '../stamp';
import type { Machine } from '../types';
import { stateDotClass } from './StateDot';

const ROW_ID_PREFIX = 'machine-';

export function rowElementId(machineID: string): string {
  return ROW_ID_PREFIX + machineID;
}

/** The machine id of a row element's id; null for any other element id. */
export function machineIdOfRow(elementID: string): string | null {
  return elementID.startsWith(ROW_ID_PREFIX) ? elementID.slice(ROW_ID_PREFIX.length) : null;
}

/** What one row draws: a machine and the two facts the list adds to it. */
export interface RowFacts {
  machine: Machine;
  selected: boolean;
  hasIssues: boolean;
}

function sameMachine(a: Machine, b: Machine): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as (keyof Machine)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => a[key] === b[key]);
}

/** Where the machine is and its state in words, either left out when empty. */
function metaLine({ location, label }: Machine): string {
  return location && label ? `${location} \u00B7 ${label}` : location || label || '';
}

function holdTooltip(machine: Machine): string {
  const until = stamp(machine.heldUntil);
  return until ? `Idle hold until ${until}` : 'Idle hold';
}

function drawSelection(row: HTMLLIElement, selected: boolean): void {
  row.className = selected ? 'row selected' : 'row';
  row.setAttribute('aria-selected', String(selected));
}

let template: HTMLLIElement | undefined;

/**
 * The parts every row has, cloned for each new row: one deep clone costs a
 * fraction of building the same five nodes one by one.
 *
 *   li.row[role=option][aria-selected=false] > span.dot, div.row-text > (div.row-name, div.row-meta)
 *   and, when there is something to mark, span.markers after div.row-text.
 */
function rowTemplate(): HTMLLIElement {
  if (template) return template;
  const row = document.createElement('li');
  row.setAttribute('role', 'option');
  drawSelection(row, false);
  const dot = document.createElement('span');
  dot.setAttribute('aria-hidden', 'true');
  const text = document.createElement('div');
  text.className = 'row-text';
  for (const line of ['row-name', 'row-meta']) {
    const div = document.createElement('div');
    div.className = line;
    div.append(document.createTextNode(''));
    text.append(div);
  }
  row.append(dot, text);
  template = row;
  return row;
}

function marker(classes: string, title: string, symbol: string): HTMLSpanElement {
  const span = document.createElement('span');
  span.className = classes;
  span.title = title;
  span.textContent = symbol;
  return span;
}

function markers(machine: Machine, hasIssues: boolean): HTMLSpanElement | null {
  if (!machine.held && !machine.powerFailure && !hasIssues) return null;
  const box = document.createElement('span');
  box.className = 'markers';
  if (machine.held) box.append(marker('marker marker-symbol', holdTooltip(machine), '\u270B'));
  if (machine.powerFailure) {
    box.append(marker('marker marker-symbol', 'Last power attempt failed, select for details', '\u26A0'));
  }
  if (hasIssues) box.append(marker('marker marker-issue', 'Open issues, select for details', '!'));
  return box;
}

function drawMachine(row: HTMLLIElement, { machine, hasIssues }: RowFacts): void {
  // The template fixes where each part is.
  const dot = row.firstChild as HTMLSpanElement;
  const text = dot.nextSibling as HTMLDivElement;
  dot.className = stateDotClass(machine.state);
  (text.firstChild?.firstChild as Text).data = machine.name;
  (text.lastChild?.firstChild as Text).data = metaLine(machine);
  text.nextSibling?.remove();
  const marks = markers(machine, hasIssues);
  if (marks) row.append(marks);
}

/**
 * A new option element for the machine list. Rows are drawn with the DOM
 * rather than by Preact: a first render of a thousand rows is a cold run of
 * whatever code draws them, and Preact's diff per node is several times the
 * cost of cloning and filling a row. A row has no listener of its own (the
 * list takes the clicks); the text goes in as text, never as markup.
 */
export function createRow(facts: RowFacts): HTMLLIElement {
  const row = rowTemplate().cloneNode(true) as HTMLLIElement;
  row.id = rowElementId(facts.machine.id);
  if (facts.selected) drawSelection(row, true);
  drawMachine(row, facts);
  return row;
}

/**
 * Redraws the parts of a row whose facts changed. Every poll brings new
 * machine objects, so the fields are compared: a poll that changes nothing
 * leaves the row untouched.
 */
export function updateRow(row: HTMLLIElement, before: RowFacts, after: RowFacts): void {
  if (before.selected !== after.selected) drawSelection(row, after.selected);
  if (before.hasIssues !== after.hasIssues || !sameMachine(before.machine, after.machine)) drawMachine(row, after);
}
