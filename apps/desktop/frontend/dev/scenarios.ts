// Canned accounts for working on the page without the application: a small
// simulated fleet whose machines start, stop and hold, an issue feed, a staged
// update and a preferences backend that validates and remembers like the real
// one. Each scenario switches one thing that is hard to arrange for real.
import { fake } from './fakeRuntime';
import type { FailureKind, FileCheck, Issue, Machine, Report, Result, Shown, Snapshot, Status } from '../src/types';

const MODULE = 'fernhollow/desktop/internal';
const op = (pkg: string, name: string) => `${MODULE}/${pkg}.Session.${name}`;

export interface ScenarioOptions {
  machines: 'demo' | 'none' | 'fail' | 'thousand' | 'ten-thousand';
  feedFailure?: FailureKind;
  update?: string;
  refused?: boolean;
  /** Writing the autostart entry fails. */
  autostartUnwritable?: boolean;
  /** Delay of every answer, so busy states can be seen. */
  latencyMs?: number;
  /** Delay of the machine read alone, as a server that answers slowly. */
  machineLatencyMs?: number;
  /** The held machine's hold has the zero time for its end. */
  holdWithoutEnd?: boolean;
  /** The first diagnostics read fails; later ones answer. */
  firstDiagnosticsFails?: boolean;
  /** The view state the application holds when the page loads. */
  viewState?: Record<string, unknown>;
  /** The application holds what an earlier page of this run was answered: the fleet, its issues and status. */
  shownBefore?: boolean;
  /** Every machine read fails, though the account has machines (a kept list may show them). */
  machineReadFails?: boolean;
}

/** Where the simulated application keeps the view state, and what it answered, between page loads. */
export interface ViewStateKeeper {
  load(): Record<string, unknown> | null;
  save(state: Record<string, unknown>): void;
  loadShown(): Shown | null;
}

export const SCENARIOS: Record<string, { about: string; options: ScenarioOptions }> = {
  demo: { about: 'a small fleet in every state, with issues', options: { machines: 'demo' } },
  empty: { about: 'no machines enrolled', options: { machines: 'none' } },
  'machines-fail': {
    about: 'the machine read fails, and the feed is refused',
    options: { machines: 'fail', feedFailure: 'accessDenied' },
  },
  'feed-denied': { about: 'the feed is refused while machines load', options: { machines: 'demo', feedFailure: 'accessDenied' } },
  'feed-not-activated': {
    about: 'the issues service is not activated',
    options: { machines: 'demo', feedFailure: 'notActivated' },
  },
  'feed-unknown': { about: 'the feed fails for another reason', options: { machines: 'demo', feedFailure: 'unknown' } },
  update: { about: 'a staged update waits in the status strip', options: { machines: 'demo', update: '0.0.5' } },
  refused: { about: 'the service refused the credentials', options: { machines: 'demo', refused: true } },
  thousand: { about: '1,000 machines', options: { machines: 'thousand' } },
  'ten-thousand': { about: '10,000 machines', options: { machines: 'ten-thousand' } },
  loading: { about: 'the first machine read takes a minute', options: { machines: 'demo', machineLatencyMs: 60_000 } },
  'hold-without-end': {
    about: 'a hold the service gave no end time',
    options: { machines: 'demo', holdWithoutEnd: true },
  },
  'prefs-fail': {
    about: 'the first Preferences read fails',
    options: { machines: 'demo', firstDiagnosticsFails: true },
  },
  reopened: {
    about: 'the window reopened as it was closed: a machine far down the list selected, the list scrolled to it',
    options: {
      machines: 'thousand',
      viewState: { view: 'machines', selected: 'm-0205', listScroll: 10800, listAnchor: { id: 'm-0203', offset: -20 } },
    },
  },
  'reopened-preferences': {
    about: 'the window reopened on Preferences, scrolled to the files',
    options: { machines: 'demo', viewState: { view: 'preferences', selected: 'm-91be77', prefsScroll: 420 } },
  },
  'reopened-slow': {
    about:
      'the window reopened after its process ended, the service slow: the last list, selection and open note at once',
    options: {
      machines: 'demo',
      shownBefore: true,
      machineLatencyMs: 60_000,
      viewState: { view: 'machines', selected: 'm-91be77', noteOpen: 'm-91be77' },
    },
  },
  'reopened-failing': {
    about: 'the window reopened after its process ended, the machine read failing: the last list and the failure',
    options: {
      machines: 'demo',
      shownBefore: true,
      machineReadFails: true,
      viewState: { view: 'machines', selected: 'm-5d0e63' },
    },
  },
  'reopened-draft': {
    about: 'the window reopened on Preferences with a region typed and not saved',
    options: { machines: 'demo', shownBefore: true, viewState: { view: 'preferences', prefsDraft: 'eu-central-9' } },
  },
  'autostart-unwritable': {
    about: 'turning start at login on or off fails',
    options: { machines: 'demo', autostartUnwritable: true },
  },
};

/** The time the backend sends for a time it does not have. */
const ZERO_TIME = '0001-01-01T00:00:00Z';

// Fixed so that screenshots and tests do not move with the clock.
const NOW = Date.parse('2025-03-14T15:30:00Z');
const at = (minutes: number) => new Date(NOW + minutes * 60_000).toISOString().replace('.000Z', 'Z');

const LABELS: Record<string, string> = {
  stopped: 'stopped',
  starting: 'starting\u2026',
  running: 'running',
  stopping: 'stopping\u2026',
  disconnected: 'disconnected',
  gone: 'no longer exists',
};

function machine(id: string, name: string, location: string, state: string, extra: Partial<Machine> = {}): Machine {
  return {
    id,
    name,
    location,
    state,
    label: LABELS[state] ?? state,
    held: false,
    accountName: 'acme-research',
    enrolledAt: at(-60 * 24 * 40),
    agentVersion: '2.14.1',
    ...extra,
  };
}

const LONG_FAILURE =
  'start failed: the provider rejected the request: InsufficientInstanceCapacity: We currently do not have ' +
  'sufficient g5.2xlarge capacity in the Availability Zone you requested (us-east-2a). Our system will be ' +
  'working on provisioning additional capacity. You can currently get g5.2xlarge capacity by not specifying an ' +
  'Availability Zone in your request or choosing us-east-2b, us-east-2c. Request ID 6f1c2a9e-0b7d-4c1e-9a55-3e2f1d7c8b90.';

function demoMachines(): Machine[] {
  return [
    machine('m-7f3a21', 'build-01', 'us-east-2', 'running', {
      cloudPowerState: 'running',
      cloudPowerStateAt: at(-2),
      onlineLastSeenAt: at(-1),
      autoStopAt: at(25),
      publicIp: '3.145.20.17',
    }),
    machine('m-2c9d04', 'gpu-train-large-instance-with-a-very-long-host-name', 'us-west-2', 'starting', {
      cloudPowerState: 'pending',
      cloudPowerStateAt: at(-1),
    }),
    machine('m-91be77', 'db-replica', 'us-east-2', 'stopped', {
      powerFailure: LONG_FAILURE,
      cloudPowerState: 'stopped',
      cloudPowerStateAt: at(-30),
      onlineLastSeenAt: at(-600),
    }),
    machine('m-44aa10', 'web-02', 'europe-west4-a', 'disconnected', {
      cloudPowerState: 'running',
      cloudPowerStateAt: at(-3),
      onlineLastSeenAt: at(-45),
    }),
    machine('m-5d0e63', 'analytics', 'ljnyc', 'running', {
      held: true,
      heldUntil: at(180),
      cloudPowerState: 'running',
      cloudPowerStateAt: at(-4),
      onlineLastSeenAt: at(-1),
      publicIp: '18.188.4.230',
    }),
    machine('m-0b1c88', 'staging', 'us-east-2', 'stopping', { cloudPowerState: 'stopping', cloudPowerStateAt: at(-1) }),
    machine('m-e6f2a9', 'old-ci', 'acme-research', 'gone', {
      cloudPowerState: 'terminated',
      cloudPowerStateAt: at(-60 * 24 * 3),
      agentVersion: undefined,
    }),
  ];
}

const FLEET_SIZES: Record<string, number> = { thousand: 1000, 'ten-thousand': 10_000 };

const STATES = ['running', 'stopped', 'running', 'starting', 'stopped', 'stopping', 'disconnected', 'running', 'gone'];
const PLACES = ['us-east-2', 'us-west-2', 'ljnyc', 'europe-west4-a', ''];

/** A large fleet: worker-0001, worker-0002, … in every state, some held, some with a failed start. */
function manyMachines(count: number): Machine[] {
  return Array.from({ length: count }, (_, i) => {
    const n = String(i + 1).padStart(count > 9999 ? 5 : 4, '0');
    const held = i % 17 === 0;
    return machine(`m-${n}`, `worker-${n}`, PLACES[i % PLACES.length], STATES[i % STATES.length], {
      held,
      heldUntil: held ? at(60 + i) : undefined,
      powerFailure: i % 41 === 0 ? 'start failed: quota exceeded for the account' : undefined,
      cloudPowerState: 'running',
      cloudPowerStateAt: at(-i),
    });
  });
}

function demoIssues(machines: Machine[]): Issue[] {
  const first = machines[0];
  const issues: Issue[] = [];
  if (first) {
    issues.push({
      id: 'iss-1001',
      type: 'machine-stopping-soon',
      title: 'Machine will be stopped for being idle',
      message: `Nobody has used ${first.name} for 55 minutes. It will be stopped in 25 minutes unless it is held.`,
      severity: 'warning',
      targetFRN: `marlet:Machine(${first.id})`,
      targetLabel: first.name,
      machineId: first.id,
      occurrence: 1,
      lastOccurrenceAt: at(-5),
      acked: false,
      canHold: true,
    });
  }
  const fourth = machines[3];
  if (fourth) {
    issues.push({
      id: 'iss-1002',
      type: 'agent-disconnected',
      title: 'Agent stopped reporting',
      message: 'The agent has not checked in for 45 minutes while the cloud reports the instance running.',
      severity: 'error',
      targetFRN: `marlet:Machine(${fourth.id})`,
      targetLabel: fourth.name,
      machineId: fourth.id,
      occurrence: 3,
      lastOccurrenceAt: at(-2),
      acked: false,
      canHold: false,
    });
  }
  return issues;
}

const FEED_MESSAGES: Record<string, string> = {
  accessDenied: 'quillard: AccessDenied: not authorized to perform quillard:ReadFeed on quillard:Feed(self)',
  notActivated: 'quillard: ServiceNotActivated: the issues service is not activated for this account',
  unknown: 'Post "https://api.us-east-2.example.invalid/api/Feed/ListIssues": context deadline exceeded',
};

/** The largest view state the application keeps, in bytes of JSON. */
const MAX_VIEW_STATE_BYTES = 16 * 1024;

const AUTOSTART_ENTRY = '/home/dana/.config/autostart/fernhollow.desktop';

const REGION_SHAPE = /^[a-z0-9]([a-z0-9-]*[a-z0-9])?$/;
const PROFILE_SHAPE = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;

/** The command-line tool's profiles with their own regions. */
const CLI_PROFILES: Record<string, string> = { default: 'us-east-2', research: 'us-west-2' };

class Account {
  machines: Machine[];
  /** Machine id → when its transition ends and what it ends in. */
  transitions = new Map<string, { until: number; to: string }>();
  profilePreference = '';
  regionPreferences: Record<string, string> = {};
  fleetError = '';
  fleetErrorAt = '';
  /** Whether the autostart entry starts the app at login; off until turned on. */
  autostart = false;
  /** What the window showed, as the application keeps it. */
  viewState: Record<string, unknown>;
  /** What the page was answered, as the application keeps it. */
  shown: Shown;

  constructor(
    readonly options: ScenarioOptions,
    private readonly keeper: ViewStateKeeper | null = null,
  ) {
    this.viewState = keeper?.load() ?? options.viewState ?? {};
    this.machines = options.machines === 'demo' ? demoMachines() : manyMachines(FLEET_SIZES[options.machines] ?? 0);
    if (options.holdWithoutEnd) this.machines = this.machines.map((m) => (m.held ? { ...m, heldUntil: ZERO_TIME } : m));
    this.shown = keeper?.loadShown() ?? (options.shownBefore ? this.answeredBefore() : {});
  }

  /** What an earlier page of this run was answered: the account as it is now, read a minute ago. */
  private answeredBefore(): Shown {
    return {
      machines: this.machines,
      machinesReadAt: at(-1),
      issues: this.issues(),
      update: this.options.update ? { version: this.options.update } : null,
      status: this.status(),
    };
  }

  issues(): Snapshot {
    const { machines, feedFailure } = this.options;
    return {
      issues: machines === 'demo' ? demoIssues(this.machines) : [],
      ...(feedFailure ? { failure: { kind: feedFailure, message: FEED_MESSAGES[feedFailure] } } : {}),
      polled: true,
    };
  }

  listMachines(): Machine[] {
    if (this.options.machines === 'fail' || this.options.machineReadFails) {
      this.fleetError =
        'list machines: Post "https://api.us-east-2.example.invalid/api/Machine/ListMachines": dial tcp: lookup api.us-east-2.example.invalid: no such host';
      this.fleetErrorAt = at(0);
      throw new Error(this.fleetError);
    }
    const now = Date.now();
    for (const [id, t] of this.transitions) {
      if (now < t.until) continue;
      this.transitions.delete(id);
      this.set(id, { state: t.to, label: LABELS[t.to] });
    }
    return this.machines;
  }

  /** Turns one machine of the fleet, picked by n, from running to stopped or back (the bench's one-machine poll). */
  flip(n: number) {
    const target = this.machines[(n * 7919) % this.machines.length];
    const to = target.state === 'running' ? 'stopped' : 'running';
    this.set(target.id, { state: to, label: LABELS[to] });
  }

  private find(id: string): Machine {
    const found = this.machines.find((m) => m.id === id);
    if (!found) throw new Error(`machine ${id} not found`);
    return found;
  }

  private set(id: string, patch: Partial<Machine>) {
    this.machines = this.machines.map((m) => (m.id === id ? { ...m, ...patch } : m));
  }

  power(id: string, start: boolean) {
    const m = this.find(id);
    if (start && m.name === 'db-replica') {
      // This machine's provider has no capacity: every start fails, and the
      // failure is recorded on the machine as the service would.
      this.set(id, { powerFailure: LONG_FAILURE });
      throw new Error('start m-91be77: the provider rejected the request: InsufficientInstanceCapacity');
    }
    const via = start ? 'starting' : 'stopping';
    this.set(id, { state: via, label: LABELS[via], powerFailure: undefined });
    this.transitions.set(id, { until: Date.now() + 3000, to: start ? 'running' : 'stopped' });
  }

  hold(id: string, minutes: number) {
    this.find(id);
    // The service clamps holds to the machine's schedule cap of four hours.
    const granted = Math.min(minutes, 240);
    this.set(id, { held: true, heldUntil: new Date(Date.now() + granted * 60_000).toISOString() });
  }

  release(id: string) {
    this.find(id);
    this.set(id, { held: false, heldUntil: undefined });
  }

  profileName(): string {
    return this.profilePreference || 'default';
  }

  regionName(): string {
    return this.regionPreferences[this.profileName()] || CLI_PROFILES[this.profileName()] || 'us-east-2';
  }

  status(): Status {
    return { profile: this.profileName(), region: this.regionName(), refused: !!this.options.refused };
  }

  report(): Report {
    const profile = this.profileName();
    const preference = this.regionPreferences[profile] ?? '';
    const cliRegion = CLI_PROFILES[profile] ?? '';
    const regionSource = preference ? 'preference' : cliRegion ? 'profile' : 'default';
    const regionLabels: Record<string, string> = {
      preference: 'Set in Preferences',
      profile: 'The fernhollow CLI profile',
      default: 'Built-in default',
    };
    const overriddenRegions = [
      ...(preference && cliRegion ? ['The fernhollow CLI profile'] : []),
      ...(regionSource !== 'default' ? ['Built-in default'] : []),
    ];
    const available = Object.entries(CLI_PROFILES).map(([name, region]) => ({ name, region, configured: true }));
    if (!CLI_PROFILES[profile]) available.push({ name: profile, region: '', configured: false });
    available.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    const file = (template: string, path: string, size: number): FileCheck => ({
      template,
      path,
      exists: true,
      readable: true,
      size,
      modifiedAt: '2025-03-14T09:12:44+01:00',
    });
    const connected = this.options.machines !== 'none';
    return {
      appVersion: '0.0.4',
      os: 'linux',
      arch: 'amd64',
      executable: '/opt/fernhollow/bin/fernhollow-desktop',
      translocated: false,
      homeDir: '/home/dana',
      homeEnv: '/home/dana',
      homeEnvSet: true,
      homeAgrees: true,
      profile,
      profileSource: this.profilePreference ? 'Set in Preferences' : 'Built-in default',
      profiles: {
        name: profile,
        source: this.profilePreference ? 'preference' : 'default',
        sourceLabel: this.profilePreference ? 'Set in Preferences' : 'Built-in default',
        preference: this.profilePreference,
        env: '',
        default: 'default',
        available,
        overridden: this.profilePreference ? ['Built-in default'] : [],
      },
      credentials: file('$HOME/.fernhollow/credentials.yml', '/home/dana/.fernhollow/credentials.yml', 412),
      settings: file('$HOME/.fernhollow/settings.yml', '/home/dana/.fernhollow/settings.yml', 187),
      preferences: {
        path: '/home/dana/.config/Fernhollow/preferences.json',
        exists: false,
        readable: false,
        size: 0,
      },
      region: {
        region: this.regionName(),
        source: regionSource,
        sourceLabel: regionLabels[regionSource],
        preference,
        env: '',
        profile: cliRegion,
        default: 'us-east-2',
        profileName: profile,
        overridden: overriddenRegions,
      },
      connectedRegion: connected ? this.regionName() : '',
      connectedProfile: connected ? profile : '',
      connectedRefused: !!this.options.refused,
      ...(this.fleetError ? { fleetError: this.fleetError, fleetErrorAt: this.fleetErrorAt } : {}),
      ...(this.options.feedFailure ? { issuesError: FEED_MESSAGES[this.options.feedFailure] } : {}),
      generatedAt: at(0).replace('Z', '+00:00'),
    };
  }

  result(error = ''): Result {
    return error ? { report: this.report(), error } : { report: this.report() };
  }

  setRegion(text: string): Result {
    const region = text.trim();
    if (region.length > 63) return this.result('that region name is too long');
    if (region && !REGION_SHAPE.test(region)) {
      return this.result(
        'a region looks like "us-east-2" or "ljnyc", using lowercase letters, digits and hyphens',
      );
    }
    if (region) this.regionPreferences[this.profileName()] = region;
    else delete this.regionPreferences[this.profileName()];
    return this.result();
  }

  /** Refuses what the application refuses, in its words, and keeps the old state. */
  setViewState(state: unknown) {
    if (state === null || typeof state !== 'object' || Array.isArray(state)) {
      const kind = state === null ? 'null' : Array.isArray(state) ? 'array' : typeof state;
      throw new Error(`view state must be a JSON object, not ${kind}`);
    }
    const size = new TextEncoder().encode(JSON.stringify(state)).length;
    if (size > MAX_VIEW_STATE_BYTES) {
      throw new Error(`view state is ${size} bytes, more than the ${MAX_VIEW_STATE_BYTES} allowed`);
    }
    this.viewState = state as Record<string, unknown>;
    this.keeper?.save(this.viewState);
  }

  /** The tray's "Preferences": the view is recorded, then the page is told. */
  openPreferences() {
    this.viewState = { ...this.viewState, view: 'preferences' };
    this.keeper?.save(this.viewState);
    fake.emit('preferences:open');
  }

  setAutostart(enabled: boolean): boolean {
    if (this.options.autostartUnwritable) throw new Error(`could not write ${AUTOSTART_ENTRY}: Permission denied`);
    this.autostart = enabled;
    return this.autostart;
  }

  setProfile(text: string): Result {
    const name = text.trim();
    if (name.length > 128) return this.result('that profile name is too long');
    if (name && !PROFILE_SHAPE.test(name)) {
      return this.result('a profile name looks like "default", using letters, digits, hyphens, dots and underscores');
    }
    this.profilePreference = name;
    return this.result();
  }
}

/** Installs a scenario's answers on the fake runtime; returns the simulated account. */
export function installScenario(
  name: string,
  overrides: Partial<ScenarioOptions> = {},
  keeper: ViewStateKeeper | null = null,
): Account {
  const base = SCENARIOS[name] ?? SCENARIOS.demo;
  const options = { ...base.options, ...overrides };
  const account = new Account(options, keeper);
  const answer = (operation: string, handler: (...args: never[]) => unknown, delay = options.latencyMs ?? 0) =>
    fake.answer(operation, (...args) =>
      delay > 0
        ? new Promise((resolve, reject) =>
            setTimeout(() => {
              try {
                resolve((handler as (...a: unknown[]) => unknown)(...args));
              } catch (reason) {
                reject(reason);
              }
            }, delay),
          )
        : (handler as (...a: unknown[]) => unknown)(...args),
    );

  // Every read the page makes is recorded, as the application keeps what it answered.
  const shownRead = <T,>(record: (value: T) => void, read: () => T) => () => {
    const value = read();
    record(value);
    return value;
  };
  answer(
    op('fleet', 'Machines'),
    () => {
      try {
        const list = account.listMachines();
        account.shown = { ...account.shown, machines: list, machinesReadAt: new Date().toISOString() };
        delete account.shown.machinesError;
        return list;
      } catch (reason) {
        account.shown = { ...account.shown, machinesError: (reason as Error).message };
        throw reason;
      }
    },
    options.machineLatencyMs ?? options.latencyMs ?? 0,
  );
  answer(op('fleet', 'Start'), (id: string) => account.power(id, true));
  answer(op('fleet', 'Stop'), (id: string) => account.power(id, false));
  answer(op('fleet', 'Hold'), (id: string, minutes: number) => account.hold(id, minutes));
  answer(op('fleet', 'ReleaseHold'), (id: string) => account.release(id));
  answer(
    op('issues', 'Issues'),
    shownRead((issues: Snapshot) => (account.shown.issues = issues), () => account.issues()),
  );
  answer(
    op('updatenotice', 'PendingUpdate'),
    shownRead(
      (update: { version: string } | null) => (account.shown.update = update),
      () => (options.update ? { version: options.update } : null),
    ),
  );
  answer(op('updatenotice', 'RestartForUpdate'), () => null);
  answer(op('prefs', 'Status'), shownRead((status: Status) => (account.shown.status = status), () => account.status()));
  let diagnosticsReads = 0;
  answer(op('prefs', 'Diagnostics'), () => {
    if (options.firstDiagnosticsFails && diagnosticsReads++ === 0) {
      throw new Error('open /home/dana/.fernhollow/settings.yml: permission denied');
    }
    return account.result();
  });
  answer(op('prefs', 'SetRegion'), (region: string) => account.setRegion(region));
  answer(op('prefs', 'SetProfile'), (name: string) => account.setProfile(name));
  answer(op('autostart', 'Enabled'), () => account.autostart);
  answer(op('autostart', 'SetEnabled'), (enabled: boolean) => account.setAutostart(enabled));
  answer(op('viewstate', 'Get'), () => account.viewState);
  answer(op('viewstate', 'Shown'), () => account.shown);
  answer(op('viewstate', 'Set'), (state: unknown) => account.setViewState(state));
  return account;
}
