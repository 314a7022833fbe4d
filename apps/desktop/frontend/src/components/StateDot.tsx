import type { Machine } from '../types';

const DOT_CLASS: Record<string, string> = {
  running: 'dot-running',
  starting: 'dot-transition',
  stopping: 'dot-transition',
  disconnected: 'dot-down',
  // A ring, so that a terminal fact reads neither as "stopped" nor as an alarm.
  gone: 'dot-gone',
};

/** The classes of the dot for a state. */
export function stateDotClass(state: Machine['state']): string {
  return `dot ${DOT_CLASS[state] ?? 'dot-idle'}`;
}

/** The small circle before a machine's name whose colour shows its state. */
export function StateDot({ state }: { state: Machine['state'] }) {
  return <span class={stateDotClass(state)} aria-hidden="true" />;
}
