// Texts about the issue feed and the issues of one machine.
import type { Failure } from './types';

const OFF = 'Issue notifications are off. ';

/**
 * The notice for an issue feed that cannot be read. fleetOK (the machine list
 * just loaded) is what tells a missing grant from a stale credential: both
 * arrive as access denied, and a list read with the same credential shows the
 * credential is good.
 */
export function feedFailureText(failure: Failure, fleetOK: boolean): string {
  switch (failure.kind) {
    case 'accessDenied':
      return fleetOK
        ? `${OFF}This identity is not allowed to read the issue feed. It needs quillard:ReadFeed on quillard:Feed(self).`
        : `${OFF}The API refused this credential. Run fernhollow login, then check the quillard:ReadFeed grant.`;
    case 'notActivated':
      return `${OFF}Quillard is not activated for this account.`;
    default:
      return OFF + (failure.message ?? '');
  }
}

/** The sub-heading over a machine's open issues. */
export function issueCountLabel(count: number): string {
  return count === 1 ? '1 open issue' : `${count} open issues`;
}
