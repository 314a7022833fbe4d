// What the window showed, kept by the application between page loads: the
// window's page may be loaded afresh while the user thinks of it as the same
// window, so it must come back looking as it was left.

export type View = 'machines' | 'preferences';

export interface ViewState {
  view: View;
  /** The selected machine's id, absent when none is selected. */
  selected?: string;
  /** Scroll offsets, in CSS pixels, of the three scrolling areas. */
  listScroll: number;
  paneScroll: number;
  prefsScroll: number;
}

export type ScrollKey = 'listScroll' | 'paneScroll' | 'prefsScroll';

/** The element each scroll offset belongs to. */
export const SCROLLERS: Readonly<Record<ScrollKey, string>> = {
  listScroll: '.list-area',
  paneScroll: '.pane',
  prefsScroll: '.prefs-body',
};

export const INITIAL_VIEW_STATE: ViewState = Object.freeze({
  view: 'machines',
  listScroll: 0,
  paneScroll: 0,
  prefsScroll: 0,
});

// Machine ids are short; anything longer was not written by this page.
const MAX_ID_LENGTH = 256;

function offset(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

/**
 * The state as the application answered it, with anything this page did not
 * write (another version's keys, wrong types, negative offsets) read as the
 * initial value, so a bad record opens the machines rather than failing.
 */
export function parseViewState(raw: unknown): ViewState {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return { ...INITIAL_VIEW_STATE };
  const record = raw as Record<string, unknown>;
  const selected = record.selected;
  return {
    view: record.view === 'preferences' ? 'preferences' : 'machines',
    ...(typeof selected === 'string' && selected !== '' && selected.length <= MAX_ID_LENGTH ? { selected } : {}),
    listScroll: offset(record.listScroll),
    paneScroll: offset(record.paneScroll),
    prefsScroll: offset(record.prefsScroll),
  };
}
