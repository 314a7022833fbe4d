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
  /**
   * The machine row at the top of the list and where it starts, in pixels
   * below the list area's top edge (negative: partly scrolled out). Rows out
   * of sight are sized by estimate until drawn, so the same offset can show
   * other rows after a reload; the row itself puts the list back exactly.
   */
  listAnchor?: ListAnchor;
  paneScroll: number;
  prefsScroll: number;
  /** The selected machine's id while its failure note is open. */
  noteOpen?: string;
  /** The region typed into Preferences and not saved, while Preferences is open. */
  prefsDraft?: string;
}

export interface ListAnchor {
  id: string;
  offset: number;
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
// A region name is at most 63 characters; a draft may hold a little more.
const MAX_DRAFT_LENGTH = 256;

function offset(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

function machineID(value: unknown): value is string {
  return typeof value === 'string' && value !== '' && value.length <= MAX_ID_LENGTH;
}

function anchor(value: unknown): ListAnchor | null {
  if (!value || typeof value !== 'object') return null;
  const { id, offset: at } = value as Record<string, unknown>;
  return machineID(id) && typeof at === 'number' && Number.isFinite(at) ? { id, offset: at } : null;
}

/**
 * The state as the application answered it, with anything this page did not
 * write (another version's keys, wrong types, negative offsets) read as the
 * initial value, so a bad record opens the machines rather than failing.
 */
export function parseViewState(raw: unknown): ViewState {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return { ...INITIAL_VIEW_STATE };
  const record = raw as Record<string, unknown>;
  const { selected, noteOpen, prefsDraft } = record;
  const listAnchor = anchor(record.listAnchor);
  return {
    view: record.view === 'preferences' ? 'preferences' : 'machines',
    ...(machineID(selected) ? { selected } : {}),
    listScroll: offset(record.listScroll),
    ...(listAnchor ? { listAnchor } : {}),
    paneScroll: offset(record.paneScroll),
    prefsScroll: offset(record.prefsScroll),
    ...(machineID(noteOpen) ? { noteOpen } : {}),
    ...(typeof prefsDraft === 'string' && prefsDraft.length <= MAX_DRAFT_LENGTH ? { prefsDraft } : {}),
  };
}
