import { describe, expect, it, vi } from 'vitest';
import * as api from '../../src/api';
import { fake } from '../../dev/fakeRuntime';

const full = (pkg: string, op: string) => `fernhollow/desktop/internal/${pkg}.Session.${op}`;

describe('bridge calls', () => {
  it.each([
    { call: () => api.listMachines(), name: full('fleet', 'Machines'), args: [] },
    { call: () => api.startMachine('m-1'), name: full('fleet', 'Start'), args: ['m-1'] },
    { call: () => api.stopMachine('m-1'), name: full('fleet', 'Stop'), args: ['m-1'] },
    { call: () => api.holdMachine('m-1', 240), name: full('fleet', 'Hold'), args: ['m-1', 240] },
    { call: () => api.releaseHold('m-1'), name: full('fleet', 'ReleaseHold'), args: ['m-1'] },
    { call: () => api.listIssues(), name: full('issues', 'Issues'), args: [] },
    { call: () => api.pendingUpdate(), name: full('updatenotice', 'PendingUpdate'), args: [] },
    { call: () => api.restartForUpdate(), name: full('updatenotice', 'RestartForUpdate'), args: [] },
    { call: () => api.diagnostics(), name: full('prefs', 'Diagnostics'), args: [] },
    { call: () => api.status(), name: full('prefs', 'Status'), args: [] },
    { call: () => api.setRegion(' ljnyc '), name: full('prefs', 'SetRegion'), args: [' ljnyc '] },
    { call: () => api.setProfile(''), name: full('prefs', 'SetProfile'), args: [''] },
    { call: () => api.autostartEnabled(), name: full('autostart', 'Enabled'), args: [] },
    { call: () => api.setAutostartEnabled(true), name: full('autostart', 'SetEnabled'), args: [true] },
  ])('$name', async ({ call, name, args }) => {
    fake.answer(name, () => null);
    await call();
    expect(fake.calls).toEqual([{ name, args }]);
  });

  it('maps null answers to an empty list, the empty snapshot and no update', async () => {
    fake.answer(full('fleet', 'Machines'), () => null);
    fake.answer(full('issues', 'Issues'), () => null);
    fake.answer(full('updatenotice', 'PendingUpdate'), () => null);
    expect(await api.listMachines()).toEqual([]);
    expect(await api.listIssues()).toEqual({ issues: [], polled: false });
    expect(await api.pendingUpdate()).toBeNull();
  });

  it('passes answers through and gives a snapshot without a list an empty one', async () => {
    fake.answer(full('issues', 'Issues'), () => ({ issues: null, failure: { kind: 'unknown', message: 'x' }, polled: true }));
    fake.answer(full('updatenotice', 'PendingUpdate'), () => ({ version: '0.0.5' }));
    expect(await api.listIssues()).toEqual({ issues: [], failure: { kind: 'unknown', message: 'x' }, polled: true });
    expect(await api.pendingUpdate()).toEqual({ version: '0.0.5' });
  });

  it.each([
    { answer: true, state: true },
    { answer: false, state: false },
    { answer: null, state: false },
    { answer: 'true', state: false },
  ])('reads the autostart answer $answer as $state', async ({ answer, state }) => {
    fake.answer(full('autostart', 'Enabled'), () => answer);
    fake.answer(full('autostart', 'SetEnabled'), () => answer);
    expect(await api.autostartEnabled()).toBe(state);
    expect(await api.setAutostartEnabled(true)).toBe(state);
  });

  it('sends whole minutes', async () => {
    fake.answer(full('fleet', 'Hold'), () => null);
    await api.holdMachine('m-1', 59.7);
    expect(fake.calls[0].args).toEqual(['m-1', 59]);
  });

  it('rejects with the backend error text', async () => {
    fake.answer(full('fleet', 'Start'), () => {
      throw new Error('start m-1: quota exceeded');
    });
    await expect(api.startMachine('m-1')).rejects.toSatisfy((reason) => api.errorText(reason) === 'start m-1: quota exceeded');
  });
});

describe('errorText', () => {
  it.each([
    ['a string rejection', 'plain text', 'plain text'],
    ['an Error', new Error('from an error'), 'from an error'],
    ['an object with a message', { message: 'from an object' }, 'from an object'],
    ['anything else', 42, '42'],
  ])('%s', (_, reason, text) => {
    expect(api.errorText(reason)).toBe(text);
  });
});

describe('events and clipboard', () => {
  it('subscribes to preferences:open and unsubscribes', () => {
    const handler = vi.fn();
    const unsubscribe = api.onOpenPreferences(handler);
    fake.emit('preferences:open');
    unsubscribe();
    fake.emit('preferences:open');
    expect(handler).toHaveBeenCalledTimes(1);
    expect(fake.subscribers('preferences:open')).toBe(0);
  });

  it('copies through the shell, never through the web view clipboard', async () => {
    const webClipboard = vi.fn();
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: webClipboard }, configurable: true });
    await api.copyText('diagnostics text');
    expect(fake.clipboard).toEqual(['diagnostics text']);
    expect(webClipboard).not.toHaveBeenCalled();
  });
});
