import { describe, expect, it } from 'vitest';
import { signedAs } from '../../src/signedAs';

describe('signedAs', () => {
  it.each([
    { connectedProfile: '', connectedRefused: false, text: 'no request made yet' },
    { connectedProfile: '', connectedRefused: true, text: 'no request made yet' },
    { connectedProfile: 'work', connectedRefused: false, text: 'work' },
    { connectedProfile: 'work', connectedRefused: true, text: 'work (refused)' },
  ])('$connectedProfile refused=$connectedRefused', ({ connectedProfile, connectedRefused, text }) => {
    expect(signedAs({ connectedProfile, connectedRefused })).toBe(text);
  });
});
