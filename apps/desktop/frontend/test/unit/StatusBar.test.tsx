import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { Notice } from '../../src/components/Notice';
import { StatusBar } from '../../src/components/StatusBar';
import type { Status, UpdateNotice } from '../../src/types';

const strip = () => screen.getByRole('contentinfo', { name: 'Status' });

describe('StatusBar', () => {
  it.each<{ status: Status | null; update: UpdateNotice | null; parts: string[] }>([
    { status: null, update: null, parts: [] },
    { status: { profile: 'work', region: 'ljnyc', refused: false }, update: null, parts: ['Signed as work in ljnyc'] },
    {
      status: { profile: 'work', region: 'ljnyc', refused: true },
      update: null,
      parts: ['Signed as work in ljnyc', 'credentials refused, run fernhollow login'],
    },
    {
      status: null,
      update: { version: '0.0.5' },
      parts: ['Version 0.0.5 installs when you quit Fernhollow.', 'Install and reopen'],
    },
  ])('shows $parts', ({ status, update, parts }) => {
    render(<StatusBar status={status} update={update} onInstall={() => undefined} />);
    const shown = [...strip().querySelectorAll('.identity, .alert, .update > *')].map((e) => e.textContent);
    expect(shown).toEqual(parts);
    expect(strip().textContent).not.toMatch(/reboot|restart/i);
  });

  it('installs once per click', () => {
    const onInstall = vi.fn();
    render(<StatusBar status={null} update={{ version: '0.0.5' }} onInstall={onInstall} />);
    fireEvent.click(screen.getByRole('button', { name: 'Install and reopen' }));
    fireEvent.click(screen.getByRole('button', { name: 'Install and reopen' }));
    expect(onInstall).toHaveBeenCalledTimes(2);
  });
});

describe('Notice', () => {
  it('is a polite status line with its text and no buttons', () => {
    render(<Notice tone="warn" text="Issue notifications are off. x" />);
    const notice = screen.getByRole('status');
    expect(notice.getAttribute('aria-live')).toBe('polite');
    expect(notice.textContent).toBe('Issue notifications are off. x');
    expect(notice.querySelector('button')).toBeNull();
  });
});
