// Test helpers over the fake runtime: default answers for the page's reads
// and answers the test settles by hand.
import { act } from '@testing-library/preact';
import { fake, type Handler } from '../../dev/fakeRuntime';
import type { Machine, Snapshot, Status, UpdateNotice } from '../../src/types';

export const op = (pkg: string, name: string) => `fernhollow/desktop/internal/${pkg}.Session.${name}`;

export const MACHINES = op('fleet', 'Machines');
export const ISSUES = op('issues', 'Issues');
export const PENDING_UPDATE = op('updatenotice', 'PendingUpdate');
export const STATUS = op('prefs', 'Status');
export const VIEW_STATE_GET = op('viewstate', 'Get');
export const VIEW_STATE_SET = op('viewstate', 'Set');
export const VIEW_STATE_SHOWN = op('viewstate', 'Shown');

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Answers each call of name with the next of the given deferreds, in order. */
export function answerInTurn(name: string, turns: Deferred[]): void {
  let next = 0;
  fake.answer(name, () => {
    const turn = turns[next++];
    if (!turn) throw new Error(`unexpected call ${next} of ${name}`);
    return turn.promise;
  });
}

export interface Reads {
  machines?: Machine[] | null | Handler;
  snapshot?: Snapshot | null;
  update?: UpdateNotice | null;
  status?: Status | null;
}

/** Answers the four reads of a refresh, plus whatever the actions need. */
export function answerReads(reads: Reads = {}): void {
  const { machines = [], snapshot = { issues: [], polled: true }, update = null } = reads;
  const status = reads.status === undefined ? { profile: 'default', region: 'us-east-2', refused: false } : reads.status;
  fake.answer(MACHINES, typeof machines === 'function' ? machines : () => machines);
  fake.answer(ISSUES, () => snapshot);
  fake.answer(PENDING_UPDATE, () => update);
  fake.answer(STATUS, () => status);
  for (const action of ['Start', 'Stop', 'Hold', 'ReleaseHold']) fake.answer(op('fleet', action), () => null);
  fake.answer(op('updatenotice', 'RestartForUpdate'), () => null);
  // Nothing kept, as in a new run of the application.
  fake.answer(VIEW_STATE_GET, () => ({}));
  fake.answer(VIEW_STATE_SHOWN, () => ({}));
  fake.answer(VIEW_STATE_SET, () => null);
}

export const machineReads = () => fake.callsOf('Machines').length;

/** Lets every answered call and the renders that follow it run. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}
