import { describe, expect, it } from 'vitest';
import { asText, HOME_LOOKUP_LABEL, textRow } from '../../src/diagnosticsText';
import type { FileCheck } from '../../src/types';
import { fileCheck, fullReport, plainReport } from './fixtures';

describe('asText', () => {
  it('writes a full report line by line', () => {
    const expected = [
      'Fernhollow desktop diagnostics (2025-03-14T15:30:00-04:00)',
      '',
      'App',
      '  version              0.0.4',
      '  platform             linux amd64',
      '  running from         /opt/fernhollow/bin/fernhollow-desktop',
      '  updates              disabled, running from a temporary read-only copy',
      '                       move Fernhollow to your Applications folder and open it from there',
      '  preferences          /home/dana/.config/Fernhollow/preferences.json (NOT FOUND)',
      '  preferences problem  preferences file is not valid JSON',
      '  cannot save          neither $XDG_CONFIG_HOME nor $HOME is defined',
      '',
      'Profile',
      '  in use               work',
      '  decided by           Set in Preferences',
      '  signed as            work (refused)',
      '  saved preference     work',
      '  FERNHOLLOW_PROFILE   research',
      '  built-in default     default',
      '  overridden           FERNHOLLOW_PROFILE, Built-in default',
      '  available            Prod (us-west-2), default, work (ljnyc)',
      '',
      'Region',
      '  in use               ljnyc',
      '  decided by           Set in Preferences',
      '  signed for           ljnyc',
      '  for profile          work',
      '  saved preference     ljnyc',
      '  FERNHOLLOW_REGION    us-east-2',
      '  CLI profile          us-west-2',
      '  built-in default     us-east-2',
      '  overridden           FERNHOLLOW_REGION, The fernhollow CLI profile, Built-in default',
      '  settings problem     failed to read settings file: yaml: line 3: mapping values are not allowed',
      '',
      'Credentials',
      '  profile              work',
      '  profile from         Set in Preferences',
      '  credentials          /home/dana/.fernhollow/credentials.yml (found, NOT readable)',
      '                       from $HOME/.fernhollow/credentials.yml',
      '                       open /home/dana/.fernhollow/credentials.yml: permission denied',
      '  CLI settings         /home/dana/.fernhollow/settings.yml (found and readable)',
      '                       from $HOME/.fernhollow/settings.yml',
      '',
      'Home directory',
      `  ${HOME_LOOKUP_LABEL.padEnd(20)} /home/dana`,
      '  HOME variable        /home/dana/',
      '  they agree           yes',
      '',
      'Last errors',
      '  machines             2025-03-14T15:29:01-04:00 list machines: AccessDenied: not authorized',
      '  issue feed           quillard: ServiceNotActivated',
    ].join('\n');
    expect(asText(fullReport())).toBe(expected);
  });

  it('leaves out every conditional row when nothing calls for it, ending with the home rows', () => {
    const text = asText(plainReport());
    for (const absent of ['Last errors', 'updates', 'preferences problem', 'cannot save', 'overridden', 'settings problem']) {
      expect(text).not.toContain(absent);
    }
    expect(text.endsWith('\n  they agree           yes')).toBe(true);
    expect(text.endsWith('\n')).toBe(false);
    expect(text).toContain('\n  signed as            work\n');
  });

  it.each([
    { name: 'a machine failure without a time', fleetError: 'boom', fleetErrorAt: undefined, issuesError: undefined,
      tail: ['Last errors', '  machines             boom'] },
    { name: 'only a feed failure', fleetError: undefined, fleetErrorAt: undefined, issuesError: 'feed down',
      tail: ['Last errors', '  issue feed           feed down'] },
    { name: 'a time without a failure', fleetError: undefined, fleetErrorAt: '2025-03-14T15:29:01Z', issuesError: undefined,
      tail: ['  HOME variable        /home/dana/', '  they agree           yes'] },
  ])('last errors: $name', ({ fleetError, fleetErrorAt, issuesError, tail }) => {
    const report = { ...plainReport(), fleetError, fleetErrorAt, issuesError };
    expect(asText(report).split('\n').slice(-tail.length)).toEqual(tail);
  });

  it.each<{ file: Partial<FileCheck>; line: string[] }>([
    { file: { exists: true, readable: true }, line: ['  preferences          /p.json (found and readable)'] },
    { file: { exists: true, readable: false }, line: ['  preferences          /p.json (found, NOT readable)'] },
    { file: { exists: false, readable: false, size: 0, modifiedAt: undefined }, line: ['  preferences          /p.json (NOT FOUND)'] },
    { file: { template: '/p.json' }, line: ['  preferences          /p.json (found and readable)'] },
    {
      file: { template: '$HOME/p.json', problem: 'stat /p.json: input/output error' },
      line: [
        '  preferences          /p.json (found and readable)',
        '                       from $HOME/p.json',
        '                       stat /p.json: input/output error',
      ],
    },
  ])('file rows: $line.0', ({ file, line }) => {
    const report = plainReport();
    report.preferences = fileCheck({ template: undefined, path: '/p.json', ...file });
    const lines = asText(report).split('\n');
    const at = lines.findIndex((l) => l.startsWith('  preferences '));
    // The blank line closes the App section, so nothing follows the file rows.
    expect(lines.slice(at, at + line.length + 1)).toEqual([...line, '']);
  });

  it.each([
    { connectedProfile: '', connectedRefused: false, value: 'no request made yet', region: 'no request made yet' },
    { connectedProfile: 'work', connectedRefused: false, value: 'work', region: 'ljnyc' },
    { connectedProfile: 'work', connectedRefused: true, value: 'work (refused)', region: 'ljnyc' },
  ])('signs as $value', ({ connectedProfile, connectedRefused, value, region }) => {
    const report = { ...plainReport(), connectedProfile, connectedRefused, connectedRegion: connectedProfile ? 'ljnyc' : '' };
    const text = asText(report);
    expect(text).toContain(`\n  signed as            ${value}\n`);
    expect(text).toContain(`\n  signed for           ${region}\n`);
  });

  it('says "not set" for empty saved and environment values, and uses the error texts over the paths', () => {
    const report = plainReport();
    report.profiles.preference = '';
    report.profiles.env = '';
    report.region.preference = '';
    report.region.env = '';
    report.region.profile = '';
    report.homeEnvSet = false;
    report.homeEnv = '';
    report.homeAgrees = false;
    report.homeDirError = 'user: unknown userid 1001';
    report.executableError = 'readlink /proc/self/exe: no such file or directory';
    const text = asText(report);
    for (const row of [
      '  saved preference     not set\n  FERNHOLLOW_PROFILE   not set',
      '  saved preference     not set\n  FERNHOLLOW_REGION    not set\n  CLI profile          not set',
      `  ${HOME_LOOKUP_LABEL.padEnd(20)} user: unknown userid 1001\n  HOME variable        not set\n  they agree           no`,
      '  running from         readlink /proc/self/exe: no such file or directory',
    ]) {
      expect(text).toContain(row);
    }
  });

  it('carries no em dash in its own wording', () => {
    expect(asText(fullReport())).not.toMatch(/\u2014/);
    expect(asText(plainReport())).not.toMatch(/\u2014/);
  });
});

describe('textRow', () => {
  it.each([
    { label: 'version', value: '1', row: '  version              1' },
    { label: '', value: 'x', row: `${' '.repeat(23)}x` },
    { label: 'exactly-twenty-chars', value: 'x', row: '  exactly-twenty-chars x' },
    { label: 'a label of twenty-five ch', value: 'x', row: '  a label of twenty-five ch x' },
  ])('pads "$label"', ({ label, value, row }) => {
    expect(textRow(label, value)).toBe(row);
  });
});
