import { fireEvent, render, screen, within } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { fake } from '../../dev/fakeRuntime';
import { Preferences } from '../../src/components/Preferences';
import { asText } from '../../src/diagnosticsText';
import { stamp } from '../../src/stamp';
import type { Report, Result } from '../../src/types';
import { answerInTurn, deferred, op, settle } from './backend';
import { fileCheck, fullReport, plainReport } from './fixtures';

const DIAGNOSTICS = op('prefs', 'Diagnostics');
const SET_REGION = op('prefs', 'SetRegion');
const SET_PROFILE = op('prefs', 'SetProfile');

async function open(report: Report = plainReport()) {
  fake.answer(DIAGNOSTICS, () => ({ report }));
  const onClose = vi.fn();
  const view = render(<Preferences onClose={onClose} />);
  await settle();
  return { ...view, onClose };
}

const section = (name: string) => screen.getByRole('region', { name });
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const regionInput = () => screen.getByLabelText('Region', { selector: 'input' }) as HTMLInputElement;
const profileList = () => screen.getByLabelText('Profile', { selector: 'select' }) as HTMLSelectElement;
// jsdom delivers clicks to disabled buttons; a browser does not.
const press = (element: HTMLButtonElement) => !element.disabled && fireEvent.click(element);
const rowValue = (scope: HTMLElement, label: string) =>
  [...scope.querySelectorAll('.pref-row')].find((r) => r.children[0].textContent === label)?.children[1].textContent;

function withRegionPreference(preference: string): Report {
  const report = plainReport();
  report.region.preference = preference;
  return report;
}

describe('Preferences', () => {
  it('reads the report once on opening and shows it as a dialog', async () => {
    await open();
    expect(fake.callsOf('Diagnostics')).toHaveLength(1);
    expect(screen.getByRole('dialog', { name: 'Preferences' })).toBeTruthy();
    expect(
      screen.getAllByRole('region').map((r) => r.getAttribute('aria-label')),
    ).toEqual(['Profile', 'Region', 'Credentials', 'Home directory', 'This app', 'Last errors']);
    expect(regionInput().value).toBe('ljnyc');
    expect(profileList().value).toBe('work');
  });

  it('shows a failed read in the error box and keeps the last report until a call succeeds', async () => {
    await open();
    fake.answer(DIAGNOSTICS, () => {
      throw new Error('bridge closed');
    });
    fireEvent.click(button('Refresh'));
    await settle();
    expect(screen.getByText('Preferences could not be read: bridge closed')).toBeTruthy();
    expect(section('Profile')).toBeTruthy();

    fake.answer(DIAGNOSTICS, () => ({ report: plainReport() }));
    fireEvent.click(button('Refresh'));
    await settle();
    expect(screen.queryByText(/Preferences could not be read/)).toBeNull();
  });

  it.each([
    { what: 'fails', answer: () => Promise.reject(new Error('bridge closed')), text: 'bridge closed' },
    { what: 'answers null', answer: () => null, text: 'the app sent back no report.' },
    { what: 'answers without a report', answer: () => ({ error: '' }), text: 'the app sent back no report.' },
  ])('a first read that $what says so in words and offers Refresh', async ({ answer, text }) => {
    fake.answer(DIAGNOSTICS, answer);
    render(<Preferences onClose={vi.fn()} />);
    await settle();
    expect(screen.getByText(`Preferences could not be read: ${text}`)).toBeTruthy();
    expect(screen.queryByRole('region')).toBeNull();

    fake.answer(DIAGNOSTICS, () => ({ report: plainReport() }));
    fireEvent.click(button('Refresh'));
    await settle();
    expect(screen.queryByText(/Preferences could not be read/)).toBeNull();
    expect(section('Profile')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Refresh' })).toHaveLength(1);
  });

  it.each([
    { draft: 'ljnyc', dirty: false },
    { draft: '  ljnyc \t', dirty: false },
    { draft: 'us-west-2', dirty: true },
    { draft: '', dirty: true },
    { draft: 'LJNYC', dirty: true },
  ])('draft "$draft" is dirty: $dirty', async ({ draft, dirty }) => {
    await open(withRegionPreference('ljnyc'));
    fake.answer(SET_REGION, () => ({ report: plainReport() }));
    fireEvent.input(regionInput(), { target: { value: draft } });
    expect(button('Save').disabled).toBe(!dirty);
    fireEvent.keyDown(regionInput(), { key: 'Enter' });
    await settle();
    // Sent as typed: the backend trims and validates.
    expect(fake.callsOf('SetRegion').map((c) => c.args)).toEqual(dirty ? [[draft]] : []);
  });

  it('applies a refused save whole: the error under the controls and the report as it now is', async () => {
    await open();
    const refused = plainReport();
    fake.answer(SET_REGION, () => ({
      report: refused,
      error: 'a region looks like "us-east-2" or "ljnyc", using lowercase letters, digits and hyphens',
    }));
    fireEvent.input(regionInput(), { target: { value: 'US_EAST' } });
    fireEvent.click(button('Save'));
    await settle();
    const box = within(section('Region')).getByText(/a region looks like/);
    expect(box.className).toBe('error-box');
    expect(regionInput().value).toBe('ljnyc');

    fake.answer(SET_REGION, () => ({ report: plainReport() }));
    fireEvent.input(regionInput(), { target: { value: 'us-west-2' } });
    fireEvent.click(button('Save'));
    await settle();
    expect(within(section('Region')).queryByText(/a region looks like/)).toBeNull();
  });

  it('fills the input with the region remembered for a newly chosen profile', async () => {
    await open();
    const switched = plainReport();
    switched.profiles.name = 'Prod';
    switched.region.preference = 'us-west-2';
    switched.region.profileName = 'Prod';
    fake.answer(SET_PROFILE, () => ({ report: switched }));
    fireEvent.input(regionInput(), { target: { value: 'half-typed' } });
    fireEvent.change(profileList(), { target: { value: 'Prod' } });
    await settle();
    expect(fake.callsOf('SetProfile').map((c) => c.args)).toEqual([['Prod']]);
    expect(regionInput().value).toBe('us-west-2');
    expect(rowValue(section('Region'), 'For profile')).toBe('Prod');
  });

  it.each([
    { profilePref: '', regionPref: '', follow: false, useCli: false },
    { profilePref: 'work', regionPref: '', follow: true, useCli: false },
    { profilePref: '', regionPref: 'ljnyc', follow: false, useCli: true },
  ])('quiet buttons with saved profile "$profilePref" and region "$regionPref"', async ({ profilePref, regionPref, follow, useCli }) => {
    const report = plainReport();
    report.profiles.preference = profilePref;
    report.region.preference = regionPref;
    await open(report);
    fake.answer(SET_PROFILE, () => ({ report }));
    fake.answer(SET_REGION, () => ({ report }));
    expect(button('Follow the CLI').disabled).toBe(!follow);
    expect(button('Use the CLI profile').disabled).toBe(!useCli);
    press(button('Follow the CLI'));
    press(button('Use the CLI profile'));
    await settle();
    expect(fake.callsOf('SetProfile').map((c) => c.args)).toEqual(follow ? [['']] : []);
    expect(fake.callsOf('SetRegion').map((c) => c.args)).toEqual(useCli ? [['']] : []);
  });

  it('disables the list, quiet buttons, Save and Refresh while a call runs, but not the input or Copy', async () => {
    await open();
    const first = deferred<Result>();
    const second = deferred<Result>();
    answerInTurn(SET_REGION, [first, second]);
    fireEvent.input(regionInput(), { target: { value: 'us-west-2' } });
    fireEvent.click(button('Save'));
    await settle();
    const disabled = () =>
      [profileList(), button('Follow the CLI'), button('Use the CLI profile'), button('Save'), button('Refresh')].map(
        (e) => e.disabled,
      );
    expect(disabled()).toEqual([true, true, true, true, true]);
    expect(regionInput().disabled).toBe(false);
    expect(button('Copy diagnostics').disabled).toBe(false);

    // Enter still saves a dirty draft while a call runs.
    fireEvent.input(regionInput(), { target: { value: 'us-east-2' } });
    fireEvent.keyDown(regionInput(), { key: 'Enter' });
    await settle();
    expect(fake.callsOf('SetRegion').map((c) => c.args)).toEqual([['us-west-2'], ['us-east-2']]);

    // The last answer to arrive wins, and the view stays busy until it has.
    second.resolve({ report: withRegionPreference('us-east-2') });
    await settle();
    expect(regionInput().value).toBe('us-east-2');
    expect(button('Refresh').disabled).toBe(true);
    first.resolve({ report: withRegionPreference('us-west-2') });
    await settle();
    expect(regionInput().value).toBe('us-west-2');
    expect(button('Refresh').disabled).toBe(false);
  });

  it('copies the text of the report through the shell and says so until a copy fails', async () => {
    const report = fullReport();
    await open(report);
    fireEvent.click(button('Copy diagnostics'));
    await settle();
    expect(fake.clipboard).toEqual([asText(report)]);
    expect(button('Copied')).toBeTruthy();

    fake.clipboardFailure = 'no display';
    fireEvent.click(button('Copied'));
    await settle();
    expect(button('Copy diagnostics')).toBeTruthy();
    expect(screen.queryByText(/no display/)).toBeNull();
  });

  it('closes on Escape anywhere and stops listening when it goes away', async () => {
    const { onClose, unmount } = await open();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'a' });
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on the Close button', async () => {
    const { onClose } = await open();
    fireEvent.click(button('Close'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('Preferences rows', () => {
  it('names a refused identity and notes what overrode the choices', async () => {
    await open(fullReport());
    const profile = section('Profile');
    expect(rowValue(profile, 'Signed as')).toBe('work (refused)');
    expect(within(profile).getByText('Overridden by the profile above: FERNHOLLOW_PROFILE, Built-in default.')).toBeTruthy();
    expect(
      within(section('Region')).getByText(
        'Overridden by the region above: FERNHOLLOW_REGION, The fernhollow CLI profile, Built-in default.',
      ),
    ).toBeTruthy();
    expect(
      [...profileList().options].map((o) => [o.value, o.textContent]),
    ).toEqual([
      ['Prod', 'Prod (us-west-2)'],
      ['default', 'default'],
      ['work', 'work (ljnyc)'],
    ]);
  });

  it.each([
    { name: 'work', configured: true, note: false },
    { name: 'work', configured: false, note: true },
    { name: 'unlisted', configured: true, note: true },
  ])('notes an in-use profile the settings file does not list ($name, configured $configured)', async ({ name, configured, note }) => {
    const report = plainReport();
    report.profiles.name = name;
    report.profiles.available = [{ name: 'work', region: 'ljnyc', configured }];
    await open(report);
    const text = `The fernhollow CLI settings file does not list ${name}, so this profile has no region of its own.`;
    expect(!!within(section('Profile')).queryByText(text)).toBe(note);
  });

  it.each([
    { file: fileCheck({ exists: true, readable: true }), verdict: 'found and readable', size: true },
    { file: fileCheck({ exists: true, readable: false }), verdict: 'found but not readable', size: true },
    { file: fileCheck({ exists: false, readable: false, size: 0, modifiedAt: undefined }), verdict: 'not found', size: false },
    { file: fileCheck({ exists: true, modifiedAt: undefined }), verdict: 'found and readable', size: false },
  ])('file block: $verdict', async ({ file, verdict, size }) => {
    const report = plainReport();
    report.credentials = file;
    await open(report);
    const block = within(section('Credentials')).getByText('Credentials', { selector: 'strong' }).closest('.file-block') as HTMLElement;
    expect(block.querySelector('.file-head')?.textContent).toBe(`Credentials ${verdict}`);
    expect(within(block).queryByText('from $HOME/.fernhollow/credentials.yml')).toBeTruthy();
    const sizeLine = `412 bytes, last written ${stamp(file.modifiedAt)}`;
    expect(!!within(block).queryByText(sizeLine)).toBe(size);
  });

  it('shows the unexpanded template only when it differs from the path', async () => {
    const report = plainReport();
    report.settings = fileCheck({ template: '/etc/fernhollow.yml', path: '/etc/fernhollow.yml' });
    await open(report);
    expect(within(section('Credentials')).queryByText('from /etc/fernhollow.yml')).toBeNull();
  });

  it.each([
    { over: {}, lines: ['Nothing has failed since the app started.'] },
    {
      over: { fleetError: 'list machines: denied', fleetErrorAt: '2025-03-14T19:29:00Z' },
      lines: [`Machines at ${stamp('2025-03-14T19:29:00Z')}`, 'list machines: denied'],
    },
    { over: { fleetError: 'list machines: denied', issuesError: 'feed: denied' }, lines: ['Machines', 'list machines: denied', 'Issue feed', 'feed: denied'] },
  ])('last errors $lines', async ({ over, lines }) => {
    await open({ ...plainReport(), ...over });
    const text = [...section('Last errors').querySelectorAll('p, .error-heading, .verbatim')].map((e) => e.textContent);
    expect(text).toEqual(lines);
  });

  it('advises moving a temporary copy and shows the preference problems', async () => {
    await open(fullReport());
    const app = section('This app');
    expect(within(app).getByText('Updates disabled.').parentElement?.textContent).toBe(
      'Updates disabled. Fernhollow is running from a temporary read-only copy. Move it to your Applications folder and open it from there.',
    );
    expect(within(app).getByText('preferences file is not valid JSON')).toBeTruthy();
    expect(
      within(app).getByText('Preferences cannot be saved on this computer: neither $XDG_CONFIG_HOME nor $HOME is defined'),
    ).toBeTruthy();
    expect(
      within(section('Region')).getByText(
        'The CLI settings file could not be read: failed to read settings file: yaml: line 3: mapping values are not allowed',
      ),
    ).toBeTruthy();
  });
});
