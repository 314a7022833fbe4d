import { describe, expect, it } from 'vitest';
import { EMPTY_ISSUES } from '../../src/api';
import { parseShown } from '../../src/restored';
import type { Shown } from '../../src/types';
import { issue, machine } from './fixtures';

describe('reading what the page was last answered', () => {
  const full: Shown = {
    machines: [machine(), machine({ id: 'm-2', name: 'db' })],
    machinesReadAt: '2025-03-14T15:29:00Z',
    machinesError: 'dial tcp: i/o timeout',
    issues: { issues: [issue()], failure: { kind: 'unknown', message: 'x' }, polled: true },
    update: { version: '0.0.5' },
    status: { profile: 'work', region: 'ljnyc', refused: true },
  };

  it.each([
    { what: 'every answer', raw: full, want: full },
    { what: 'nothing answered yet', raw: {}, want: {} },
    { what: 'an empty list', raw: { machines: [] }, want: { machines: [] } },
    { what: 'no update and no status', raw: { update: null, status: null }, want: { update: null, status: null } },
  ])('takes $what as it is', ({ raw, want }) => {
    expect(parseShown(raw)).toEqual(want);
  });

  it.each([
    { what: 'nothing', raw: null, want: {} },
    { what: 'an array', raw: [full], want: {} },
    { what: 'a list that is not one', raw: { machines: { 'm-1': machine() } }, want: {} },
    { what: 'list entries that are not records', raw: { machines: [machine(), 'm-2', null, [1]] }, want: { machines: [machine()] } },
    { what: 'a time that is not text', raw: { machinesReadAt: 1710430140 }, want: {} },
    { what: 'an empty error', raw: { machinesError: '' }, want: {} },
    { what: 'a snapshot without its list', raw: { issues: { polled: true } }, want: { issues: { ...EMPTY_ISSUES, polled: true } } },
    { what: 'a snapshot that is not a record', raw: { issues: 'none' }, want: {} },
    { what: 'an update that is not a record', raw: { update: '0.0.5' }, want: { update: null } },
    { what: 'a status that is not a record', raw: { status: ['work'] }, want: { status: null } },
  ])('leaves out $what', ({ raw, want }) => {
    expect(parseShown(raw)).toEqual(want);
  });
});
