import type { Machine } from '../types';

const DOT_CLASS: Record<string, string> = {
  running: 'dot-running',
  starting: 'dot-transition',
  stopping: 'dot-transition',
  disconnected: 'dot-down',
  // A ring, so that a terminal fact reads neither as "stopped" nor as an alarm.
  gone: 'dot-gone',
};

/** The small circle before a machine's name whose colour shows its state. */
export function StateDot({ state }: { state: Machine['state'] }) {
  return <span class={`dot ${DOT_CLASS[state] ?? 'dot-idle'}`} aria-hidden="true" />;
}
