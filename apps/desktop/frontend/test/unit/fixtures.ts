// Records as the backend sends them, with every optional key filled, for
// tests to trim or override.
import type { FileCheck, Issue, Machine, Report } from '../../src/types';

export function machine(overrides: Partial<Machine> = {}): Machine {
  return {
    id: 'm-1',
    name: 'build-01',
    location: 'us-east-2',
    state: 'running',
    label: 'running',
    held: false,
    ...overrides,
  };
}

export function issue(overrides: Partial<Issue> = {}): Issue {
  return {
    id: 'iss-1',
    type: 'machine-stopping-soon',
    title: 'Machine will be stopped for being idle',
    message: 'It will be stopped in 25 minutes unless it is held.',
    machineId: 'm-1',
    occurrence: 1,
    lastOccurrenceAt: '2025-03-14T15:00:00Z',
    acked: false,
    canHold: true,
    ...overrides,
  };
}

export function fileCheck(overrides: Partial<FileCheck> = {}): FileCheck {
  return {
    template: '$HOME/.fernhollow/credentials.yml',
    path: '/home/dana/.fernhollow/credentials.yml',
    exists: true,
    readable: true,
    size: 412,
    modifiedAt: '2025-03-14T09:12:44+01:00',
    ...overrides,
  };
}

/** A report with every conditional part present. */
export function fullReport(): Report {
  return {
    appVersion: '0.0.4',
    os: 'linux',
    arch: 'amd64',
    executable: '/opt/fernhollow/bin/fernhollow-desktop',
    translocated: true,
    homeDir: '/home/dana',
    homeEnv: '/home/dana/',
    homeEnvSet: true,
    homeAgrees: true,
    profile: 'work',
    profileSource: 'Set in Preferences',
    profiles: {
      name: 'work',
      source: 'preference',
      sourceLabel: 'Set in Preferences',
      preference: 'work',
      env: 'research',
      default: 'default',
      available: [
        { name: 'Prod', region: 'us-west-2', configured: true },
        { name: 'default', region: '', configured: false },
        { name: 'work', region: 'ljnyc', configured: true },
      ],
      overridden: ['FERNHOLLOW_PROFILE', 'Built-in default'],
    },
    credentials: fileCheck({ problem: 'open /home/dana/.fernhollow/credentials.yml: permission denied', readable: false }),
    settings: fileCheck({
      template: '$HOME/.fernhollow/settings.yml',
      path: '/home/dana/.fernhollow/settings.yml',
      size: 187,
    }),
    preferences: { path: '/home/dana/.config/Fernhollow/preferences.json', exists: false, readable: false, size: 0 },
    preferencesProblem: 'preferences file is not valid JSON',
    preferencesLocationProblem: 'neither $XDG_CONFIG_HOME nor $HOME is defined',
    region: {
      region: 'ljnyc',
      source: 'preference',
      sourceLabel: 'Set in Preferences',
      preference: 'ljnyc',
      env: 'us-east-2',
      profile: 'us-west-2',
      default: 'us-east-2',
      profileName: 'work',
      overridden: ['FERNHOLLOW_REGION', 'The fernhollow CLI profile', 'Built-in default'],
    },
    connectedRegion: 'ljnyc',
    connectedProfile: 'work',
    connectedRefused: true,
    profileRegionProblem: 'failed to read settings file: yaml: line 3: mapping values are not allowed',
    fleetError: 'list machines: AccessDenied: not authorized',
    fleetErrorAt: '2025-03-14T15:29:01-04:00',
    issuesError: 'quillard: ServiceNotActivated',
    generatedAt: '2025-03-14T15:30:00-04:00',
  };
}

/** A report with none of the conditional parts: nothing failed, nothing extra. */
export function plainReport(): Report {
  const report = fullReport();
  for (const key of [
    'preferencesProblem',
    'preferencesLocationProblem',
    'profileRegionProblem',
    'fleetError',
    'fleetErrorAt',
    'issuesError',
  ] as const) {
    delete report[key];
  }
  report.translocated = false;
  report.connectedRefused = false;
  report.profiles.overridden = [];
  report.region.overridden = [];
  report.credentials = fileCheck();
  return report;
}
