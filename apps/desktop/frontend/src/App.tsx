import { useCallback, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  EMPTY_ISSUES,
  errorText,
  holdMachine,
  listIssues,
  listMachines,
  onOpenPreferences,
  pendingUpdate,
  releaseHold,
  restartForUpdate,
  startMachine,
  status as readStatus,
  stopMachine,
} from './api';
import { DetailPane } from './components/DetailPane';
import { MachineList } from './components/MachineList';
import { Notice } from './components/Notice';
import { Preferences } from './components/Preferences';
import { StatusBar } from './components/StatusBar';
import { feedFailureText } from './issueCopy';
import { desiredUp, transitioning } from './machineState';
import { NOTHING_KEPT, type Restored } from './restored';
import { prepareStamp } from './stamp';
import type { Machine, Snapshot, Status, UpdateNotice } from './types';
import { useViewState } from './useViewState';

export const POLL_MS = 45_000;
export const ISSUE_HOLD_MINUTES = 60;

function withID(set: ReadonlySet<string>, id: string): ReadonlySet<string> {
  const next = new Set(set);
  next.add(id);
  return next;
}

function withoutID(set: ReadonlySet<string>, id: string): ReadonlySet<string> {
  const next = new Set(set);
  next.delete(id);
  return next;
}

export interface AppProps {
  /** What the application kept from the page before this one; nothing in a new run. */
  restored?: Restored;
  /** The first machine read, already sent; App sends its own when absent. */
  firstRead?: Promise<Machine[]>;
}

/**
 * The window's page: it owns all state and polls the backend while visible.
 * It starts as the page before it was left (the same view, selection and
 * answers), then reads as any page does.
 */
export function App({ restored = NOTHING_KEPT, firstRead }: AppProps) {
  const { view, shown } = restored;
  // The last list answered, with the failure of a read after it in the
  // header: a reopened window keeps what it knew, as a failed first read does.
  const [machines, setMachines] = useState<Machine[]>(shown.machines ?? []);
  // Until the first machine read answers, an empty list means "not known yet",
  // not "no machines".
  const [answered, setAnswered] = useState(shown.machines !== undefined || shown.machinesError !== undefined);
  // Kept even when that machine is not listed: it is selected again when it is.
  const [selectedID, setSelectedID] = useState<string | null>(view.selected ?? null);
  const [error, setError] = useState<string | null>(shown.machinesError ?? null);
  const [busy, setBusy] = useState(false);
  // Replaced on every change, never changed in place, so renders see it change.
  const [pending, setPending] = useState<ReadonlySet<string>>(new Set());
  const [snapshot, setSnapshot] = useState<Snapshot>(shown.issues ?? EMPTY_ISSUES);
  const [update, setUpdate] = useState<UpdateNotice | null>(shown.update ?? null);
  const [status, setStatus] = useState<Status | null>(shown.status ?? null);
  const [showPrefs, setShowPrefs] = useState(view.view === 'preferences');
  // The view, selection, scroll offsets and open note, kept by the
  // application so that a page loaded afresh looks like the window the user
  // closed.
  const kept = useViewState({ restored: view, listAtStart: machines.length > 0, showPrefs, selectedID });

  // Kept in refs so that starting or ending a read does not re-render, and the
  // poll timer, made once, always reaches the current guard.
  const inFlight = useRef(false);
  const unreadFirst = useRef(firstRead);
  // A list kept from the page before stays on screen when the first read
  // fails, with the failure in the header, as it was when it was left.
  const keepListOnFailure = useRef(machines.length > 0);
  const rereadAfterFlight = useRef(false);
  // The ids of `pending` as of now, for handlers that run before the render
  // that disables their controls (a key repeat, a double click).
  const pendingNow = useRef(new Set<string>());

  const refresh = useCallback(async (afterAction = false): Promise<void> => {
    if (inFlight.current) {
      // A read that started before an action ended may answer with the list
      // from before it; read once more when it lands so the action shows.
      if (afterAction) rereadAfterFlight.current = true;
      return;
    }
    inFlight.current = true;
    setBusy(true);
    let listed = false;
    const read = unreadFirst.current ?? listMachines();
    unreadFirst.current = undefined;
    try {
      const list = await read;
      setMachines(list);
      setError(null);
      listed = true;
    } catch (reason) {
      if (!keepListOnFailure.current) setMachines([]);
      setError(errorText(reason));
    } finally {
      keepListOnFailure.current = false;
      inFlight.current = false;
      setBusy(false);
      setAnswered(true);
    }
    if (rereadAfterFlight.current) {
      rereadAfterFlight.current = false;
      void refresh();
    }

    // Each local read has its own failure handling, so no read's failure
    // takes another's answer away.
    try {
      setSnapshot(await listIssues());
    } catch {
      // The watcher reports feed failures inside the snapshot; a bridge that
      // cannot answer is not captioned.
      setSnapshot(EMPTY_ISSUES);
    }
    try {
      setUpdate(await pendingUpdate());
    } catch {
      setUpdate(null);
    }
    try {
      // Read even after a failed machine read: the strip names the region the
      // app is pointed at, which is most wanted at that moment.
      setStatus((await readStatus()) ?? null);
    } catch {
      setStatus(null);
    }
    if (listed) kept.readsDone();
  }, []);

  // A layout effect runs within the first render, so the first reads leave
  // while the script runs; an effect would wait for the first frame (or
  // Preact's fallback timer while the window is not yet on screen).
  useLayoutEffect(() => {
    const unsubscribe = onOpenPreferences(() => setShowPrefs(true));
    void refresh();
    // While the first reads are out.
    prepareStamp();
    const timer = setInterval(() => {
      // Hidden to the tray: no call at all. The next tick after the window
      // shows again reads.
      if (document.visibilityState === 'hidden') return;
      void refresh();
    }, POLL_MS);
    return () => {
      unsubscribe();
      clearInterval(timer);
    };
  }, [refresh]);

  const withPending = useCallback(
    async (id: string, action: () => Promise<void>): Promise<void> => {
      // One action per machine at a time.
      if (pendingNow.current.has(id)) return;
      pendingNow.current.add(id);
      setPending((set) => withID(set, id));
      try {
        await action();
      } catch (reason) {
        setError(errorText(reason));
      }
      pendingNow.current.delete(id);
      setPending((set) => withoutID(set, id));
      // Read again after a failure too: the service records a failed power
      // attempt on the machine, and that message is the point of reading.
      await refresh(true);
    },
    [refresh],
  );

  const togglePower = useCallback(
    (machine: Machine) =>
      withPending(machine.id, () => (desiredUp(machine) ? stopMachine(machine.id) : startMachine(machine.id))),
    [withPending],
  );
  const hold = useCallback(
    (machine: Machine, minutes: number) => withPending(machine.id, () => holdMachine(machine.id, minutes)),
    [withPending],
  );
  const release = useCallback(
    (machine: Machine) => withPending(machine.id, () => releaseHold(machine.id)),
    [withPending],
  );
  const holdFromIssue = useCallback(
    (machineID: string) => withPending(machineID, () => holdMachine(machineID, ISSUE_HOLD_MINUTES)),
    [withPending],
  );

  const install = useCallback(() => {
    // The application quits to apply the update; nothing is shown meanwhile,
    // nor when the call fails.
    restartForUpdate().catch(() => undefined);
  }, []);

  const closePrefs = useCallback(() => setShowPrefs(false), []);
  const openPrefs = useCallback(() => setShowPrefs(true), []);

  if (showPrefs) {
    return (
      <Preferences
        onClose={closePrefs}
        initialScroll={kept.prefsScroll()}
        onInitialScroll={kept.prefsScrolled}
        initialDraft={kept.prefsDraft}
        onDraftChange={kept.draftChanged}
      />
    );
  }

  const selected = selectedID === null ? null : (machines.find((m) => m.id === selectedID) ?? null);
  const running = machines.filter((m) => m.state === 'running').length;
  const isBusy = (machine: Machine) => transitioning(machine) || pending.has(machine.id);
  const machinesWithIssues = new Set(snapshot.issues.map((issue) => issue.machineId).filter(Boolean));
  const hasIssues = (machine: Machine) => machinesWithIssues.has(machine.id);
  const selectedIssues = selected ? snapshot.issues.filter((issue) => issue.machineId === selected.id) : [];

  return (
    <div class="app">
      {snapshot.failure && <Notice tone="warn" text={feedFailureText(snapshot.failure, error === null)} />}
      <div class="split">
        <main class="fleet">
          <header class="header">
            <div class="header-text">
              <h1 class="title">Machines</h1>
              <p class="muted-line">{error ?? `${running} of ${machines.length} running`}</p>
            </div>
            <div class="header-buttons">
              <button type="button" title="Refresh" disabled={busy} onClick={() => void refresh()}>
                Refresh
              </button>
              <button type="button" title="Preferences" onClick={openPrefs}>
                Preferences
              </button>
            </div>
          </header>
          <div class="list-area">
            {machines.length === 0 ? (
              <p class="empty">{error ?? (answered ? 'No machines enrolled.' : 'Loading machines\u2026')}</p>
            ) : (
              <MachineList
                machines={machines}
                selectedID={selectedID}
                onSelect={setSelectedID}
                onToggle={togglePower}
                isBusy={isBusy}
                hasIssues={hasIssues}
              />
            )}
          </div>
        </main>
        <DetailPane
          machine={selected}
          busy={selected ? isBusy(selected) : false}
          issues={selectedIssues}
          onToggle={togglePower}
          onHold={hold}
          onRelease={release}
          onHoldFromIssue={holdFromIssue}
          noteStartsOpen={kept.noteStartsOpen}
          onNoteChange={kept.noteChanged}
        />
      </div>
      <StatusBar status={status} update={update} onInstall={install} />
    </div>
  );
}
