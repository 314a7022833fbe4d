// The page's copies of the backend's state predicates; both sides must agree.
import type { Machine } from './types';

/** The service expects the machine up, so the power control stops it. */
export function desiredUp(machine: Pick<Machine, 'state'>): boolean {
  return machine.state === 'running' || machine.state === 'starting' || machine.state === 'disconnected';
}

/** A power transition is under way; a second power click must not fire. */
export function transitioning(machine: Pick<Machine, 'state'>): boolean {
  return machine.state === 'starting' || machine.state === 'stopping';
}
