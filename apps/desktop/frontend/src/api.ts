// The page's side of the bridge: one function per bound operation, called by
// its full name (module path, package, `Session`, operation).
import { call, on, setClipboardText } from '/shell/runtime.js';
import type { Machine, Result, Snapshot, Status, UpdateNotice } from './types';
import type { ViewState } from './viewState';

export const MODULE_PATH = 'fernhollow/desktop';
export const EVENT_OPEN_PREFERENCES = 'preferences:open';

export const EMPTY_ISSUES: Snapshot = Object.freeze({ issues: [], polled: false }) as Snapshot;

type Package = 'fleet' | 'issues' | 'updatenotice' | 'prefs' | 'autostart' | 'viewstate';

export function operationName(pkg: Package, operation: string): string {
  return `${MODULE_PATH}/internal/${pkg}.Session.${operation}`;
}

const fleet = (op: string, ...args: unknown[]) => call(operationName('fleet', op), ...args);
const prefs = (op: string, ...args: unknown[]) => call(operationName('prefs', op), ...args);

export async function listMachines(): Promise<Machine[]> {
  return ((await fleet('Machines')) as Machine[] | null) ?? [];
}

export async function startMachine(id: string): Promise<void> {
  await fleet('Start', id);
}

export async function stopMachine(id: string): Promise<void> {
  await fleet('Stop', id);
}

/** Asks for a hold; the service may clamp it, so the answer is not read. */
export async function holdMachine(id: string, minutes: number): Promise<void> {
  await fleet('Hold', id, Math.trunc(minutes));
}

export async function releaseHold(id: string): Promise<void> {
  await fleet('ReleaseHold', id);
}

export async function listIssues(): Promise<Snapshot> {
  const snapshot = (await call(operationName('issues', 'Issues'))) as Snapshot | null;
  if (!snapshot) return EMPTY_ISSUES;
  // The watcher never sends a null list, but a list the views can always map
  // over costs nothing.
  return snapshot.issues ? snapshot : { ...snapshot, issues: [] };
}

export async function pendingUpdate(): Promise<UpdateNotice | null> {
  return ((await call(operationName('updatenotice', 'PendingUpdate'))) as UpdateNotice | null) ?? null;
}

export async function restartForUpdate(): Promise<void> {
  await call(operationName('updatenotice', 'RestartForUpdate'));
}

export async function diagnostics(): Promise<Result | null> {
  return (await prefs('Diagnostics')) as Result | null;
}

export async function status(): Promise<Status> {
  return (await prefs('Status')) as Status;
}

/** Saves the region for the profile in use; empty text clears it. */
export async function setRegion(region: string): Promise<Result | null> {
  return (await prefs('SetRegion', region)) as Result | null;
}

/** Saves the profile to sign as; an empty name clears the choice. */
export async function setProfile(name: string): Promise<Result | null> {
  return (await prefs('SetProfile', name)) as Result | null;
}

/** Whether the desktop's autostart entry starts Fernhollow at login. */
export async function autostartEnabled(): Promise<boolean> {
  return (await call(operationName('autostart', 'Enabled'))) === true;
}

/** Writes or turns off the autostart entry; answers the state read back from it. */
export async function setAutostartEnabled(enabled: boolean): Promise<boolean> {
  return (await call(operationName('autostart', 'SetEnabled'), enabled)) === true;
}

/** What the window showed when it was last seen, as the application keeps it; read with parseViewState. */
export async function readViewState(): Promise<unknown> {
  return await call(operationName('viewstate', 'Get'));
}

/** What the page was last answered by the services, as the application keeps it; read with parseShown. */
export async function readShown(): Promise<unknown> {
  return await call(operationName('viewstate', 'Shown'));
}

export async function saveViewState(state: ViewState): Promise<void> {
  await call(operationName('viewstate', 'Set'), state);
}

export function onOpenPreferences(handler: () => void): () => void {
  return on(EVENT_OPEN_PREFERENCES, () => handler());
}

/** Goes through the shell: the web view's own clipboard needs a user gesture and a permission. */
export function copyText(text: string): Promise<void> {
  return setClipboardText(text);
}

/** The text of a rejected bridge call, whatever shape the rejection has. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}
