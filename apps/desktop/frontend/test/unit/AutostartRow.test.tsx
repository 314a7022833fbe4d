import { fireEvent, render, screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { fake } from '../../dev/fakeRuntime';
import { AUTOSTART_LABEL, AutostartRow } from '../../src/components/AutostartRow';
import { Preferences } from '../../src/components/Preferences';
import { deferred, op, settle } from './backend';
import { plainReport } from './fixtures';

const ENABLED = op('autostart', 'Enabled');
const SET_ENABLED = op('autostart', 'SetEnabled');
const WRITE_FAILURE = 'could not write /home/dana/.config/autostart/fernhollow.desktop: Permission denied';

const box = () => screen.getByLabelText(AUTOSTART_LABEL) as HTMLInputElement;
const errorBox = () => document.querySelector('.error-box');
const setCalls = () => fake.callsOf('SetEnabled').map((c) => c.args);

function fails(text: string) {
  return () => {
    throw new Error(text);
  };
}

async function open(enabled: boolean) {
  fake.answer(ENABLED, () => enabled);
  render(<AutostartRow />);
  await settle();
}

describe('start at login', () => {
  it.each([true, false])('shows the entry as read at opening (%s), and is disabled until the answer', async (enabled) => {
    const answer = deferred<boolean>();
    fake.answer(ENABLED, () => answer.promise);
    render(<AutostartRow />);
    await settle();
    expect(box().checked).toBe(false);
    expect(box().disabled).toBe(true);
    answer.resolve(enabled);
    await settle();
    expect(box().checked).toBe(enabled);
    expect(box().disabled).toBe(false);
    expect(fake.callsOf('Enabled')).toHaveLength(1);
  });

  it.each([
    { from: false, sent: true, readBack: true },
    { from: true, sent: false, readBack: false },
    // The entry can stay on (another entry of the user's, a desktop that
    // ignores the key): the box shows the file, not the click.
    { from: true, sent: false, readBack: true },
    { from: false, sent: true, readBack: false },
  ])('a click from $from sends $sent and shows the state read back ($readBack)', async ({ from, sent, readBack }) => {
    await open(from);
    fake.answer(SET_ENABLED, () => readBack);
    fireEvent.click(box());
    await settle();
    expect(setCalls()).toEqual([[sent]]);
    expect(box().checked).toBe(readBack);
    expect(errorBox()).toBeNull();
  });

  it.each([
    { entryAfter: false, reread: () => false, checked: false },
    // The write went through before the failure: the box follows the file.
    { entryAfter: true, reread: () => true, checked: true },
    // Nothing can be read either: the box goes back to where it was.
    { entryAfter: 'unreadable', reread: fails('could not read the entry'), checked: false },
  ])('a failed change shows the error as it came and the box as the file is ($entryAfter)', async ({ reread, checked }) => {
    await open(false);
    fake.answer(SET_ENABLED, fails(WRITE_FAILURE));
    fake.answer(ENABLED, reread);
    fireEvent.click(box());
    await settle();
    expect(errorBox()?.textContent).toBe(WRITE_FAILURE);
    expect(box().checked).toBe(checked);
    expect(box().getAttribute('aria-describedby')).toBe(errorBox()?.id);

    // The same failure again changes no state, and still leaves the box right.
    fireEvent.click(box());
    await settle();
    expect(errorBox()?.textContent).toBe(WRITE_FAILURE);
    expect(box().checked).toBe(checked);

    // The next change that works clears the error.
    fake.answer(SET_ENABLED, (enabled) => enabled);
    fireEvent.click(box());
    await settle();
    expect(errorBox()).toBeNull();
    expect(box().checked).toBe(!checked);
  });

  it('shows a failed first read and still lets the user turn it on', async () => {
    fake.answer(ENABLED, fails('no folder for the autostart entry: HOME is not set'));
    render(<AutostartRow />);
    await settle();
    expect(errorBox()?.textContent).toBe('no folder for the autostart entry: HOME is not set');
    expect(box().checked).toBe(false);
    expect(box().disabled).toBe(false);
  });

  it('ignores clicks while a change is in flight', async () => {
    await open(false);
    const answer = deferred<boolean>();
    fake.answer(SET_ENABLED, () => answer.promise);
    fireEvent.click(box());
    fireEvent.click(box());
    fireEvent.click(box());
    await settle();
    expect(setCalls()).toEqual([[true]]);
    expect(box().disabled).toBe(false);
    answer.resolve(true);
    await settle();
    expect(box().checked).toBe(true);
    fake.answer(SET_ENABLED, () => false);
    fireEvent.click(box());
    await settle();
    expect(setCalls()).toEqual([[true], [false]]);
  });

  it('sits in the This app section of Preferences, off when no entry starts the app', async () => {
    fake.answer(op('prefs', 'Diagnostics'), () => ({ report: plainReport() }));
    fake.answer(ENABLED, () => false);
    render(<Preferences onClose={() => undefined} />);
    await settle();
    const section = screen.getByRole('region', { name: 'This app' });
    const row = within(section).getByRole('checkbox', { name: AUTOSTART_LABEL }) as HTMLInputElement;
    expect(row.checked).toBe(false);
    expect(fake.callsOf('Enabled')).toHaveLength(1);
  });
});
