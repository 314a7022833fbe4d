import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { saveViewState } from './api';
import { alignRow, topRow } from './listAnchor';
import { SCROLLERS, type ScrollKey, type ViewState } from './viewState';
import { ViewStateSaver } from './viewStateSaver';

export interface ViewStateOptions {
  /** The state the page starts from, read before it mounted. */
  restored: ViewState;
  /** A machine list is drawn in the page's first frame (one kept from before this load). */
  listAtStart: boolean;
  showPrefs: boolean;
  selectedID: string | null;
}

export interface KeptView {
  /** A refresh whose machine read answered has finished all its reads. */
  readsDone(): void;
  /** Where the Preferences body should scroll to once its report has drawn (0: the top). */
  prefsScroll(): number;
  /** The Preferences body has been scrolled there. */
  prefsScrolled(): void;
  /** The unsaved region Preferences starts with, asked once when it first applies a report; null for none. */
  prefsDraft(): string | null;
  /** Preferences' region input: its text while it differs from the saved region, else null. */
  draftChanged(draft: string | null): void;
  /** Whether the failure note of this machine starts open: only the first note of a page load may. */
  noteStartsOpen(machineID: string): boolean;
  /** The failure note of this machine was opened or closed (a note that goes away is closed). */
  noteChanged(machineID: string, open: boolean): void;
}

function scrollKeyOf(target: EventTarget | null): ScrollKey | null {
  if (!(target instanceof Element)) return null;
  for (const [key, selector] of Object.entries(SCROLLERS) as [ScrollKey, string][]) {
    if (target.matches(selector)) return key;
  }
  return null;
}

/** The scroller an input inside it would move. */
function scrollKeyAround(target: EventTarget | null): ScrollKey | null {
  if (!(target instanceof Element)) return null;
  for (const [key, selector] of Object.entries(SCROLLERS) as [ScrollKey, string][]) {
    if (target.closest(selector)) return key;
  }
  return null;
}

// What the user scrolls with; code that scrolls makes none of these.
const USER_SCROLL_INPUTS = ['wheel', 'touchmove', 'keydown', 'mousedown'] as const;

/**
 * Keeps the open view, the selected machine, the scroll offsets, an open
 * failure note and an unsaved Preferences draft with the application, and
 * puts the offsets back when the page loads: before the first paint when the
 * page starts with a kept machine list, else once its first reads have drawn.
 * Preferences comes back scrolled and with its draft only when it was open
 * as the window went; opened again later it starts from the top.
 */
export function useViewState(options: ViewStateOptions): KeptView {
  const live = useRef(options);
  live.current = options;
  const [drawn, setDrawn] = useState(options.listAtStart);
  const k = useRef(null as null | {
    record: ViewState;
    pendingScroll: Partial<Record<ScrollKey, number>>;
    noteOpen: string | null;
    noteAtStart: string | null;
    draft: string | null;
    draftAtStart: string | null;
    saver: ViewStateSaver | null;
    previous: { showPrefs: boolean; selectedID: string | null };
  });
  if (k.current === null) {
    const saved = options.restored;
    const prefsOpen = saved.view === 'preferences';
    const pendingScroll: Partial<Record<ScrollKey, number>> = {};
    for (const key of ['listScroll', 'paneScroll'] as const) if (saved[key] > 0) pendingScroll[key] = saved[key];
    if (saved.listAnchor) pendingScroll.listScroll = saved.listScroll;
    if (prefsOpen && saved.prefsScroll > 0) pendingScroll.prefsScroll = saved.prefsScroll;
    const draft = prefsOpen ? (saved.prefsDraft ?? null) : null;
    // Only the selected machine's note can have been open.
    const note = saved.noteOpen !== undefined && saved.noteOpen === saved.selected ? saved.noteOpen : null;
    k.current = {
      record: { ...saved },
      pendingScroll,
      noteOpen: note,
      noteAtStart: note,
      draft,
      draftAtStart: draft,
      saver: null,
      previous: { showPrefs: options.showPrefs, selectedID: options.selectedID },
    };
  }
  const state = k.current;

  // The state as it is now; offsets still waiting to be put back keep their
  // saved value, a machine scroller that is not shown keeps its last one, and
  // Preferences not shown keeps nothing.
  const read = (): ViewState => {
    const { showPrefs, selectedID } = live.current;
    const next: ViewState = { ...state.record, view: showPrefs ? 'preferences' : 'machines' };
    if (selectedID === null) delete next.selected;
    else next.selected = selectedID;
    for (const [key, selector] of Object.entries(SCROLLERS) as [ScrollKey, string][]) {
      if (key in state.pendingScroll) continue;
      const element = document.querySelector(selector);
      if (!element) continue;
      next[key] = element.scrollTop;
      if (key === 'listScroll') {
        const top = topRow(element);
        if (top) next.listAnchor = top;
        else delete next.listAnchor;
      }
    }
    if (!showPrefs) next.prefsScroll = 0;
    if (state.noteOpen !== null) next.noteOpen = state.noteOpen;
    else delete next.noteOpen;
    if (showPrefs && state.draft !== null) next.prefsDraft = state.draft;
    else delete next.prefsDraft;
    state.record = next;
    return next;
  };
  state.saver ??= new ViewStateSaver(read, saveViewState, options.restored);

  const kept = useRef<KeptView>({
    readsDone() {
      setDrawn(true);
    },
    prefsScroll() {
      return state.pendingScroll.prefsScroll ?? 0;
    },
    prefsScrolled() {
      delete state.pendingScroll.prefsScroll;
    },
    prefsDraft() {
      const draft = state.draftAtStart;
      state.draftAtStart = null;
      return draft;
    },
    draftChanged(draft) {
      if (draft === state.draft) return;
      state.draft = draft;
      state.saver?.soon();
    },
    noteStartsOpen(machineID) {
      const open = state.noteAtStart === machineID;
      state.noteAtStart = null;
      return open;
    },
    noteChanged(machineID, open) {
      const now = open ? machineID : state.noteOpen === machineID ? null : state.noteOpen;
      if (now === state.noteOpen) return;
      state.noteOpen = now;
      state.saver?.now();
    },
  }).current;

  // A change of view or selection is saved at once.
  useEffect(() => {
    const { showPrefs, selectedID } = options;
    const changed = showPrefs !== state.previous.showPrefs || selectedID !== state.previous.selectedID;
    if (showPrefs !== state.previous.showPrefs && !showPrefs) {
      // Closed: opened again, Preferences starts from its initial values.
      delete state.pendingScroll.prefsScroll;
      state.draft = null;
      state.draftAtStart = null;
    }
    state.previous = { showPrefs, selectedID };
    if (changed) state.saver?.now();
  }, [options.showPrefs, options.selectedID]);

  // Offsets go back once the list and the pane have drawn; with Preferences
  // open, once the machines are shown again. Before the paint, and after the
  // list's own layout effects (children's run first), which scroll the
  // selected row into view.
  useLayoutEffect(() => {
    if (!drawn || options.showPrefs) return;
    for (const key of ['listScroll', 'paneScroll'] as const) {
      const top = state.pendingScroll[key];
      if (top === undefined) continue;
      delete state.pendingScroll[key];
      const element = document.querySelector(SCROLLERS[key]);
      if (!element) continue;
      const anchor = key === 'listScroll' ? state.record.listAnchor : undefined;
      if (!anchor || !alignRow(element, anchor)) element.scrollTop = top;
    }
  }, [drawn, options.showPrefs]);

  useEffect(() => {
    const onScroll = (event: Event) => {
      if (scrollKeyOf(event.target) !== null) state.saver?.soon();
    };
    // A scroller the user moves before its offset is put back stays where
    // the user takes it: the late offset is dropped.
    const onUserInput = (event: Event) => {
      const key = scrollKeyAround(event.target);
      if (key !== null) delete state.pendingScroll[key];
    };
    // Hidden to the tray, the window may be ended before scrolling settles.
    const onHide = () => {
      if (document.visibilityState === 'hidden') state.saver?.now();
    };
    const onPageHide = () => state.saver?.now();
    // Scroll events do not bubble; the capture phase sees every scroller.
    document.addEventListener('scroll', onScroll, true);
    for (const type of USER_SCROLL_INPUTS) document.addEventListener(type, onUserInput, { capture: true, passive: true });
    document.addEventListener('visibilitychange', onHide);
    window.addEventListener('pagehide', onPageHide);
    return () => {
      document.removeEventListener('scroll', onScroll, true);
      for (const type of USER_SCROLL_INPUTS) document.removeEventListener(type, onUserInput, true);
      document.removeEventListener('visibilitychange', onHide);
      window.removeEventListener('pagehide', onPageHide);
      state.saver?.stop();
    };
  }, []);

  return kept;
}
