import type { Machine } from '../types';
import type { ListAnchor } from '../viewState';
import { ListRows } from './listRows';

/**
 * Up to this many machines every row is drawn. Above it only the rows in
 * view are, with the selected one wherever it is: ten thousand rows take
 * half a second to make, a screenful a few milliseconds.
 */
export const DRAW_ALL_UP_TO = 1000;
/** Rows drawn past each edge of the view, so a wheel turn or a key press lands on drawn rows. */
export const OVERSCAN = 10;
/** A row's height until one is measured: its CSS height at the page's font size. */
const ROW_ESTIMATE = 53.5;
/** The height of view assumed before the list has been laid out. */
const VIEW_ESTIMATE = 1000;

export interface RowRange {
  /** The first row to draw. */
  start: number;
  /** One past the last row to draw. */
  end: number;
}

/**
 * The rows of a list of `count` rows of `rowHeight` that a view of `height`
 * whose top edge is `top` pixels below the list's top shows, with `overscan`
 * rows on either side. A height of 0 (not laid out yet) counts as a tall view.
 */
export function rowsInView(top: number, height: number, rowHeight: number, count: number, overscan = OVERSCAN): RowRange {
  const from = Math.max(0, top);
  const view = height > 0 ? height : VIEW_ESTIMATE;
  const end = Math.min(count, Math.ceil((from + view) / rowHeight) + overscan);
  const start = Math.min(end, Math.max(0, Math.floor(from / rowHeight) - overscan));
  return { start, end };
}

const windows = new WeakMap<Element, ListWindow>();

/** The list inside `area` when it draws only the rows in view; null when it draws them all. */
export function windowedListIn(area: Element): ListWindow | null {
  const list = area.querySelector('[role="listbox"]');
  const found = list ? windows.get(list) : undefined;
  return found?.windowed ? found : null;
}

function setAttribute(row: HTMLElement, name: string, value: string): void {
  if (row.getAttribute(name) !== value) row.setAttribute(name, value);
}

/**
 * The rows of a machine list, drawn whole for a fleet of up to DRAW_ALL_UP_TO
 * machines and as a window over the list area's view above that. A windowed
 * list keeps its full height (padding stands in for the rows not drawn), so
 * the scroll bar and every offset are those of the whole list; each row says
 * where it stands in the list (aria-posinset of aria-setsize), and the
 * selected row is always drawn, out of the flow at its own place when it is
 * out of view, so the list box can name it as its active descendant.
 */
export class ListWindow {
  private readonly rows: ListRows;
  private readonly area: HTMLElement | null;
  private machines: readonly Machine[] = [];
  private selectedIndex = -1;
  private hasIssues: (machine: Machine) => boolean = () => false;
  /** The machine index of each row element, in order. */
  private drawn: number[] = [];
  private rowHeight = ROW_ESTIMATE;
  private measured = false;
  /** Where the list starts below the top of the area's content; null until measured. */
  private listTop: number | null = null;
  private drewWindow = false;

  constructor(private readonly list: HTMLElement) {
    this.rows = new ListRows(list);
    this.area = list.parentElement;
    windows.set(list, this);
    this.area?.addEventListener('scroll', this.onScroll, { passive: true });
    window.addEventListener('resize', this.onResize);
  }

  /** Stops following the view. */
  dispose(): void {
    this.area?.removeEventListener('scroll', this.onScroll);
    window.removeEventListener('resize', this.onResize);
    windows.delete(this.list);
  }

  get windowed(): boolean {
    return this.machines.length > DRAW_ALL_UP_TO;
  }

  /** Rows for `machines`; the one at `selectedIndex` (-1: none) is selected. */
  sync(machines: readonly Machine[], selectedIndex: number, hasIssues: (machine: Machine) => boolean): void {
    this.machines = machines;
    this.selectedIndex = selectedIndex;
    this.hasIssues = hasIssues;
    this.draw();
  }

  /** Draws the rows the view shows now (after the list area was scrolled by code). */
  redraw(): void {
    if (this.windowed) this.draw();
  }

  /** The row element of the machine at `index`, when it is drawn. */
  rowOf(index: number): HTMLElement | null {
    const at = this.drawn.indexOf(index);
    return at < 0 ? null : ((this.list.children[at] as HTMLElement | undefined) ?? null);
  }

  /** The row at the top of the view and where it starts below the area's top edge. */
  topRow(): ListAnchor | null {
    if (!this.area || this.machines.length === 0) return null;
    const top = this.area.scrollTop - this.offsetInArea();
    const index = Math.min(this.machines.length - 1, Math.max(0, Math.floor(top / this.rowHeight)));
    return { id: this.machines[index].id, offset: index * this.rowHeight - top };
  }

  /** Scrolls so the anchor's row starts where it did; false when that machine is not listed. */
  alignRow(anchor: ListAnchor): boolean {
    const index = this.machines.findIndex((machine) => machine.id === anchor.id);
    if (!this.area || index < 0) return false;
    this.area.scrollTop = this.offsetInArea() + index * this.rowHeight - anchor.offset;
    this.draw();
    return true;
  }

  private readonly onScroll = () => this.redraw();

  private readonly onResize = () => {
    this.listTop = null;
    this.redraw();
  };

  private offsetInArea(): number {
    if (this.listTop === null && this.area) {
      this.listTop = this.list.getBoundingClientRect().top - this.area.getBoundingClientRect().top + this.area.scrollTop;
    }
    return this.listTop ?? 0;
  }

  private draw(): void {
    if (!this.windowed) {
      if (this.drewWindow) this.drawWhole();
      this.rows.sync(this.machines, this.selectedIndex, this.hasIssues);
      this.drawn = this.machines.map((_, index) => index);
      return;
    }
    this.drewWindow = true;
    this.place();
    if (this.measured) return;
    // Drawn at the estimated height first; a row measured otherwise (another
    // font size) places the rows once more.
    this.measured = true;
    const first = this.list.querySelector<HTMLElement>('[role="option"]:not([data-apart])');
    const height = first?.getBoundingClientRect().height ?? 0;
    if (height > 0 && Math.abs(height - this.rowHeight) > 0.01) {
      this.rowHeight = height;
      this.place();
    }
  }

  private place(): void {
    const count = this.machines.length;
    const view = this.area ? this.area.scrollTop - this.offsetInArea() : 0;
    const { start, end } = rowsInView(view, this.area?.clientHeight ?? 0, this.rowHeight, count);
    const selected = this.selectedIndex;
    const drawn: number[] = [];
    if (selected >= 0 && selected < start) drawn.push(selected);
    for (let index = start; index < end; index++) drawn.push(index);
    if (selected >= end) drawn.push(selected);
    this.rows.sync(
      drawn.map((index) => this.machines[index]),
      drawn.indexOf(selected),
      this.hasIssues,
    );
    this.drawn = drawn;
    this.list.style.paddingTop = `${start * this.rowHeight}px`;
    this.list.style.paddingBottom = `${(count - end) * this.rowHeight}px`;
    const rows = this.list.children;
    drawn.forEach((index, at) => {
      const row = rows[at] as HTMLElement;
      setAttribute(row, 'aria-posinset', String(index + 1));
      setAttribute(row, 'aria-setsize', String(count));
      if (index < start || index >= end) {
        row.dataset.apart = '';
        row.style.top = `${index * this.rowHeight}px`;
      } else if ('apart' in row.dataset) {
        delete row.dataset.apart;
        row.style.top = '';
      }
    });
  }

  /** Back to every row in the flow, after the fleet shrank. */
  private drawWhole(): void {
    this.drewWindow = false;
    this.list.style.paddingTop = '';
    this.list.style.paddingBottom = '';
    for (const row of Array.from(this.list.children) as HTMLElement[]) {
      row.removeAttribute('aria-posinset');
      row.removeAttribute('aria-setsize');
      delete row.dataset.apart;
      row.style.top = '';
    }
  }
}
