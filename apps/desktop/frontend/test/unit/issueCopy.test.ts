import { describe, expect, it } from 'vitest';
import { feedFailureText, issueCountLabel } from '../../src/issueCopy';

describe('feedFailureText', () => {
  const grant =
    'Issue notifications are off. This identity is not allowed to read the issue feed. It needs quillard:ReadFeed on quillard:Feed(self).';
  const login =
    'Issue notifications are off. The API refused this credential. Run fernhollow login, then check the quillard:ReadFeed grant.';
  const notActivated = 'Issue notifications are off. Quillard is not activated for this account.';

  it.each([
    { kind: 'accessDenied', message: 'AccessDenied: no', fleetOK: true, text: grant },
    { kind: 'accessDenied', message: 'AccessDenied: no', fleetOK: false, text: login },
    { kind: 'notActivated', message: 'ServiceNotActivated', fleetOK: true, text: notActivated },
    { kind: 'notActivated', message: 'ServiceNotActivated', fleetOK: false, text: notActivated },
    { kind: 'unknown', message: 'context deadline exceeded', fleetOK: true, text: 'Issue notifications are off. context deadline exceeded' },
    { kind: 'unknown', message: 'context deadline exceeded', fleetOK: false, text: 'Issue notifications are off. context deadline exceeded' },
    { kind: 'unknown', message: '', fleetOK: true, text: 'Issue notifications are off. ' },
    { kind: 'somethingNew', message: 'teapot', fleetOK: false, text: 'Issue notifications are off. teapot' },
  ])('$kind with fleetOK $fleetOK', ({ kind, message, fleetOK, text }) => {
    expect(feedFailureText({ kind, message }, fleetOK)).toBe(text);
  });
});

describe('issueCountLabel', () => {
  it.each([
    [0, '0 open issues'],
    [1, '1 open issue'],
    [2, '2 open issues'],
    [3, '3 open issues'],
    [11, '11 open issues'],
  ])('%i', (count, label) => {
    expect(issueCountLabel(count)).toBe(label);
  });
});
