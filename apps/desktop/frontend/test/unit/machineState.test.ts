import { describe, expect, it } from 'vitest';
import { desiredUp, transitioning } from '../../src/machineState';

describe('machine state predicates', () => {
  it.each([
    { state: 'stopped', up: false, moving: false },
    { state: 'starting', up: true, moving: true },
    { state: 'running', up: true, moving: false },
    { state: 'stopping', up: false, moving: true },
    { state: 'disconnected', up: true, moving: false },
    { state: 'gone', up: false, moving: false },
    { state: 'Running', up: false, moving: false },
    { state: 'hibernating', up: false, moving: false },
  ])('$state', ({ state, up, moving }) => {
    expect(desiredUp({ state })).toBe(up);
    expect(transitioning({ state })).toBe(moving);
  });
});
