// What a page loaded afresh starts from: the view the user left (page
// written) and what the services last answered (application kept). The
// window's page may be loaded again while the user thinks of it as the same
// window, so its first frame draws both before any read answers.
import { EMPTY_ISSUES, readShown, readViewState } from './api';
import type { Shown, Snapshot, Status, UpdateNotice } from './types';
import { INITIAL_VIEW_STATE, parseViewState, type ViewState } from './viewState';

export interface Restored {
  view: ViewState;
  shown: Shown;
}

/** A new run of the application: nothing kept. */
export const NOTHING_KEPT: Restored = Object.freeze({ view: INITIAL_VIEW_STATE, shown: Object.freeze({}) });

const isRecord = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value);

function snapshot(value: unknown): Snapshot | undefined {
  if (!isRecord(value)) return undefined;
  return Array.isArray(value.issues) ? (value as unknown as Snapshot) : { ...EMPTY_ISSUES, ...value, issues: [] };
}

/**
 * The application's record with anything of the wrong shape left out, so a
 * page of another version starts as a new window would rather than fail.
 */
export function parseShown(raw: unknown): Shown {
  if (!isRecord(raw)) return {};
  const shown: Shown = {};
  if (Array.isArray(raw.machines)) shown.machines = raw.machines.filter(isRecord) as unknown as Shown['machines'];
  if (typeof raw.machinesReadAt === 'string') shown.machinesReadAt = raw.machinesReadAt;
  if (typeof raw.machinesError === 'string' && raw.machinesError !== '') shown.machinesError = raw.machinesError;
  const issues = snapshot(raw.issues);
  if (issues) shown.issues = issues;
  if ('update' in raw) shown.update = isRecord(raw.update) ? (raw.update as unknown as UpdateNotice) : null;
  if ('status' in raw) shown.status = isRecord(raw.status) ? (raw.status as unknown as Status) : null;
  return shown;
}

/** Both records, read side by side; one that cannot be read counts as nothing kept. */
export async function readRestored(): Promise<Restored> {
  const [view, shown] = await Promise.all([
    readViewState().then(parseViewState, () => ({ ...INITIAL_VIEW_STATE })),
    readShown().then(parseShown, () => ({})),
  ]);
  return { view, shown };
}
