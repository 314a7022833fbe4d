import { windowedListIn } from './components/listWindow';
import { machineIdOfRow, rowElementId } from './components/machineRow';
import type { ListAnchor } from './viewState';

function rows(area: Element): HTMLElement[] {
  return Array.from(area.querySelectorAll<HTMLElement>('[role="option"]'));
}

/** The first row whose bottom is below the area's top edge, and where it starts; null without rows. */
export function topRow(area: Element): ListAnchor | null {
  // A list that draws only the rows in view knows where every row is.
  const windowed = windowedListIn(area);
  if (windowed) return windowed.topRow();
  const all = rows(area);
  const top = area.getBoundingClientRect().top;
  // Rows are in order down the list: a binary search measures a dozen of a thousand.
  let low = 0;
  let high = all.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (all[mid].getBoundingClientRect().bottom <= top) low = mid + 1;
    else high = mid;
  }
  const row = all[low];
  const id = row ? machineIdOfRow(row.id) : null;
  return row && id !== null ? { id, offset: row.getBoundingClientRect().top - top } : null;
}

/** Scrolls the area so the anchor's row starts where it did; false when that row is not listed. */
export function alignRow(area: Element, anchor: ListAnchor): boolean {
  const windowed = windowedListIn(area);
  if (windowed) return windowed.alignRow(anchor);
  const row = document.getElementById(rowElementId(anchor.id));
  if (!row || !area.contains(row)) return false;
  area.scrollTop += row.getBoundingClientRect().top - area.getBoundingClientRect().top - anchor.offset;
  return true;
}
