import { useEffect, useRef, useState } from 'preact/hooks';
import { readViewState, saveViewState } from './api';
import { alignRow, topRow } from './listAnchor';
import type { Machine } from './types';
import { INITIAL_VIEW_STATE, parseViewState, SCROLLERS, type ScrollKey, type ViewState } from './viewState';
import { ViewStateSaver } from './viewStateSaver';

export interface ViewStateOptions {
  showPrefs: boolean;
  selectedID: string | null;
  setShowPrefs(show: boolean): void;
  setSelectedID(id: string | null): void;
}

export interface KeptView {
  /** Asks the application for the state kept; call after the first reads have gone out. */
  load(): void;
  /** A machine read answered with this list. */
  listed(machines: Machine[]): void;
  /** A refresh whose machine read answered has finished all its reads. */
  readsDone(): void;
  /** Where the Preferences body should scroll to once its report has drawn (0: the top). */
  prefsScroll(): number;
  /** The Preferences body has been scrolled there. */
  prefsScrolled(): void;
}

type Field = 'view' | 'selected' | ScrollKey;

function scrollKeyOf(target: EventTarget | null): ScrollKey | null {
  if (!(target instanceof Element)) return null;
  for (const [key, selector] of Object.entries(SCROLLERS) as [ScrollKey, string][]) {
    if (target.matches(selector)) return key;
  }
  return null;
}

/**
 * Keeps the open view, the selected machine and the scroll offsets with the
 * application, and puts them back when the page loads: the view at once, the
 * selection when a machine list has it (a machine gone since is not
 * selected), the offsets once the list and the pane have drawn. Whatever the
 * user changes before the application answers stays as the user left it.
 */
export function useViewState(options: ViewStateOptions): KeptView {
  const live = useRef(options);
  live.current = options;
  const [loadedState, setLoadedState] = useState(false);
  const [drawn, setDrawn] = useState(false);
  const k = useRef({
    loaded: false,
    record: { ...INITIAL_VIEW_STATE } as ViewState,
    touched: new Set<Field>(),
    pendingSelected: null as string | null,
    pendingScroll: {} as Partial<Record<ScrollKey, number>>,
    lastList: null as Machine[] | null,
    saver: null as ViewStateSaver | null,
    previous: { showPrefs: options.showPrefs, selectedID: options.selectedID },
  }).current;

  // The state as it is now; offsets still waiting to be put back keep their
  // saved value, and a scroller that is not shown keeps its last one.
  const read = (): ViewState => {
    const { showPrefs, selectedID } = live.current;
    const next: ViewState = { ...k.record, view: showPrefs ? 'preferences' : 'machines' };
    const selected = k.pendingSelected ?? selectedID;
    if (selected === null) delete next.selected;
    else next.selected = selected;
    for (const [key, selector] of Object.entries(SCROLLERS) as [ScrollKey, string][]) {
      if (key in k.pendingScroll) continue;
      const element = document.querySelector(selector);
      if (!element) continue;
      next[key] = element.scrollTop;
      if (key === 'listScroll') {
        const top = topRow(element);
        if (top) next.listAnchor = top;
        else delete next.listAnchor;
      }
    }
    k.record = next;
    return next;
  };

  const resolveSelection = (machines: Machine[]) => {
    const wanted = k.pendingSelected;
    if (wanted === null) return;
    k.pendingSelected = null;
    if (machines.some((m) => m.id === wanted)) live.current.setSelectedID(wanted);
  };

  const apply = (raw: unknown) => {
    const saved = parseViewState(raw);
    k.record = { ...saved };
    if (!k.touched.has('view') && saved.view === 'preferences') live.current.setShowPrefs(true);
    if (!k.touched.has('selected') && saved.selected !== undefined) k.pendingSelected = saved.selected;
    const restoring: ScrollKey[] = ['listScroll', 'paneScroll'];
    if (saved.view === 'preferences' && !k.touched.has('view')) restoring.push('prefsScroll');
    for (const key of restoring) if (!k.touched.has(key) && saved[key] > 0) k.pendingScroll[key] = saved[key];
    if (saved.listAnchor && !k.touched.has('listScroll')) k.pendingScroll.listScroll = saved.listScroll;
    k.loaded = true;
    k.saver = new ViewStateSaver(read, saveViewState, saved);
    if (k.lastList) resolveSelection(k.lastList);
    setLoadedState(true);
    // What the user did meanwhile is the state now.
    if (k.touched.size > 0) k.saver.now();
  };

  const kept = useRef<KeptView>({
    load() {
      readViewState().then(apply, () => apply(null));
    },
    listed(machines) {
      k.lastList = machines;
      if (k.loaded) resolveSelection(machines);
    },
    readsDone() {
      setDrawn(true);
    },
    prefsScroll() {
      return k.pendingScroll.prefsScroll ?? 0;
    },
    prefsScrolled() {
      delete k.pendingScroll.prefsScroll;
    },
  }).current;

  // A change of view or selection is saved at once (and, before the
  // application has answered, wins over what it answers).
  useEffect(() => {
    const { showPrefs, selectedID } = options;
    const changed: Field[] = [];
    if (showPrefs !== k.previous.showPrefs) changed.push('view');
    if (selectedID !== k.previous.selectedID) changed.push('selected');
    k.previous = { showPrefs, selectedID };
    if (changed.length === 0) return;
    if (!showPrefs) delete k.pendingScroll.prefsScroll;
    if (k.loaded) k.saver?.now();
    else for (const field of changed) k.touched.add(field);
  }, [options.showPrefs, options.selectedID]);

  // Offsets go back once the list and the pane have drawn; with Preferences
  // open, once the machines are shown again. After the other effects of the
  // same paint, which include the list scrolling the restored selection into
  // view (effects of one paint run in no order this hook can rely on).
  useEffect(() => {
    if (!loadedState || !drawn || options.showPrefs) return;
    const timer = setTimeout(() => {
      for (const key of ['listScroll', 'paneScroll'] as const) {
        const top = k.pendingScroll[key];
        if (top === undefined) continue;
        delete k.pendingScroll[key];
        const element = document.querySelector(SCROLLERS[key]);
        if (!element) continue;
        const anchor = key === 'listScroll' ? k.record.listAnchor : undefined;
        if (!anchor || !alignRow(element, anchor)) element.scrollTop = top;
      }
    }, 0);
    return () => clearTimeout(timer);
  }, [loadedState, drawn, options.showPrefs]);

  useEffect(() => {
    const onScroll = (event: Event) => {
      const key = scrollKeyOf(event.target);
      if (key === null) return;
      if (k.loaded) k.saver?.soon();
      else k.touched.add(key);
    };
    // Hidden to the tray, the window may be ended before scrolling settles.
    const onHide = () => {
      if (document.visibilityState === 'hidden') k.saver?.now();
    };
    const onPageHide = () => k.saver?.now();
    // Scroll events do not bubble; the capture phase sees every scroller.
    document.addEventListener('scroll', onScroll, true);
    document.addEventListener('visibilitychange', onHide);
    window.addEventListener('pagehide', onPageHide);
    return () => {
      document.removeEventListener('scroll', onScroll, true);
      document.removeEventListener('visibilitychange', onHide);
      window.removeEventListener('pagehide', onPageHide);
      k.saver?.stop();
    };
  }, []);

  return kept;
}
