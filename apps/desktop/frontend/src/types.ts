// Records the backend sends over the bridge. Keys are lowerCamelCase and
// optional keys are left out when empty, so every optional field here may be
// missing from the JSON; times are RFC 3339 text.

/** The six display states; `label` carries the backend's wording for them. */
export type MachineState =
  | 'stopped'
  | 'starting'
  | 'running'
  | 'stopping'
  | 'disconnected'
  | 'gone';

export interface Machine {
  id: string;
  name: string;
  location: string;
  /** One of MachineState; an unknown value is shown like "stopped". */
  state: MachineState | string;
  label: string;
  heldUntil?: string;
  held: boolean;
  autoStopAt?: string;
  powerFailure?: string;
  cloudPowerState?: string;
  cloudPowerStateAt?: string;
  accountName?: string;
  enrolledAt?: string;
  onlineLastSeenAt?: string;
  agentVersion?: string;
  publicIp?: string;
}

export interface Issue {
  id: string;
  type: string;
  title: string;
  message?: string;
  severity?: string;
  targetFRN?: string;
  targetLabel?: string;
  machineId?: string;
  occurrence: number;
  lastOccurrenceAt: string;
  acked: boolean;
  /** Set by the backend; the only thing that may produce an action button. */
  canHold: boolean;
}

export type FailureKind = 'accessDenied' | 'notActivated' | 'unknown';

/** Why the issue feed could not be read. */
export interface Failure {
  kind: FailureKind | string;
  message: string;
}

/** What the backend's issue watcher last saw. */
export interface Snapshot {
  issues: Issue[];
  failure?: Failure;
  polled: boolean;
}

/** A staged update waiting for the application to quit. */
export interface UpdateNotice {
  version: string;
}

/** The signing identity in use. */
export interface Status {
  profile: string;
  region: string;
  refused: boolean;
}

export interface FileCheck {
  template?: string;
  path: string;
  exists: boolean;
  readable: boolean;
  problem?: string;
  size: number;
  modifiedAt?: string;
}

export interface ProfileInfo {
  name: string;
  region: string;
  configured: boolean;
}

/** The region decision with every candidate that was considered. */
export interface Resolution {
  region: string;
  source: string;
  sourceLabel: string;
  preference: string;
  env: string;
  profile: string;
  default: string;
  profileName: string;
  overridden: string[];
}

/** The profile decision with the list the switcher offers. */
export interface ProfileResolution {
  name: string;
  source: string;
  sourceLabel: string;
  preference: string;
  env: string;
  default: string;
  available: ProfileInfo[];
  overridden: string[];
}

export interface Report {
  appVersion: string;
  os: string;
  arch: string;
  executable: string;
  executableError?: string;
  translocated: boolean;
  homeDir: string;
  homeDirError?: string;
  homeEnv: string;
  homeEnvSet: boolean;
  homeAgrees: boolean;
  profile: string;
  profileSource: string;
  profiles: ProfileResolution;
  credentials: FileCheck;
  settings: FileCheck;
  preferences: FileCheck;
  preferencesProblem?: string;
  preferencesLocationProblem?: string;
  region: Resolution;
  connectedRegion: string;
  connectedProfile: string;
  connectedRefused: boolean;
  profileRegionProblem?: string;
  fleetError?: string;
  fleetErrorAt?: string;
  issuesError?: string;
  generatedAt: string;
}

/** The answer of every report-returning preferences call. */
export interface Result {
  report: Report;
  /** A save that did not happen, in words the user can act on. */
  error?: string;
}

/**
 * What the page was last answered by the services it draws from, kept by the
 * application so that a page loaded afresh starts where the last one left
 * off. Every key is absent until that read has answered once in this run.
 */
export interface Shown {
  /** The last machine list answered. */
  machines?: Machine[];
  /** When it was read (RFC 3339). */
  machinesReadAt?: string;
  /** The text of the last machine read when it failed after that list. */
  machinesError?: string;
  issues?: Snapshot;
  update?: UpdateNotice | null;
  status?: Status | null;
}
