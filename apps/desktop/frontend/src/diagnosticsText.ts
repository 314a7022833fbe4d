// The plain-text form of the diagnostics report that "Copy diagnostics" puts
// on the clipboard. It reads only the report, which carries no credential, so
// what can reach a clipboard is fixed by what the backend chose to report.
import { signedAs } from './signedAs';
import type { FileCheck, ProfileInfo, Report } from './types';

/** The backend reads the home directory from the password database. */
export const HOME_LOOKUP_LABEL = 'getpwuid_r';

const LABEL_WIDTH = 20;

/** One value row: the label padded to 20 characters, then the value. */
export function textRow(label: string, value: string): string {
  // A longer label is not cut; it pushes its value right instead.
  return `  ${label.padEnd(LABEL_WIDTH)} ${value}`;
}

function orNotSet(value: string | undefined): string {
  return value ? value : 'not set';
}

function fileVerdict(file: FileCheck): string {
  if (!file.exists) return 'NOT FOUND';
  return file.readable ? 'found and readable' : 'found, NOT readable';
}

function fileRows(label: string, file: FileCheck): string[] {
  const lines = [textRow(label, `${file.path} (${fileVerdict(file)})`)];
  if (file.template && file.template !== file.path) lines.push(textRow('', `from ${file.template}`));
  if (file.problem) lines.push(textRow('', file.problem));
  return lines;
}

/** A profile as the switcher names it: with its own region when it has one. */
export function profileChoiceText(profile: ProfileInfo): string {
  return profile.region ? `${profile.name} (${profile.region})` : profile.name;
}

export function asText(report: Report): string {
  const { profiles, region } = report;
  const lines: string[] = [`Fernhollow desktop diagnostics (${report.generatedAt})`, '', 'App'];

  lines.push(textRow('version', report.appVersion));
  lines.push(textRow('platform', `${report.os} ${report.arch}`));
  lines.push(textRow('running from', report.executableError || report.executable));
  if (report.translocated) {
    lines.push(textRow('updates', 'disabled, running from a temporary read-only copy'));
    lines.push(textRow('', 'move Fernhollow to your Applications folder and open it from there'));
  }
  lines.push(...fileRows('preferences', report.preferences));
  if (report.preferencesProblem) lines.push(textRow('preferences problem', report.preferencesProblem));
  if (report.preferencesLocationProblem) lines.push(textRow('cannot save', report.preferencesLocationProblem));

  lines.push('', 'Profile');
  lines.push(textRow('in use', profiles.name));
  lines.push(textRow('decided by', profiles.sourceLabel));
  lines.push(textRow('signed as', signedAs(report)));
  lines.push(textRow('saved preference', orNotSet(profiles.preference)));
  lines.push(textRow('FERNHOLLOW_PROFILE', orNotSet(profiles.env)));
  lines.push(textRow('built-in default', profiles.default));
  if (profiles.overridden?.length) lines.push(textRow('overridden', profiles.overridden.join(', ')));
  lines.push(textRow('available', (profiles.available ?? []).map(profileChoiceText).join(', ')));

  lines.push('', 'Region');
  lines.push(textRow('in use', region.region));
  lines.push(textRow('decided by', region.sourceLabel));
  lines.push(textRow('signed for', report.connectedRegion || 'no request made yet'));
  lines.push(textRow('for profile', region.profileName));
  lines.push(textRow('saved preference', orNotSet(region.preference)));
  lines.push(textRow('FERNHOLLOW_REGION', orNotSet(region.env)));
  lines.push(textRow('CLI profile', orNotSet(region.profile)));
  lines.push(textRow('built-in default', region.default));
  if (region.overridden?.length) lines.push(textRow('overridden', region.overridden.join(', ')));
  if (report.profileRegionProblem) lines.push(textRow('settings problem', report.profileRegionProblem));

  lines.push('', 'Credentials');
  lines.push(textRow('profile', report.profile));
  lines.push(textRow('profile from', report.profileSource));
  lines.push(...fileRows('credentials', report.credentials));
  lines.push(...fileRows('CLI settings', report.settings));

  lines.push('', 'Home directory');
  lines.push(textRow(HOME_LOOKUP_LABEL, report.homeDirError || report.homeDir));
  lines.push(textRow('HOME variable', report.homeEnvSet ? report.homeEnv : 'not set'));
  lines.push(textRow('they agree', report.homeAgrees ? 'yes' : 'no'));

  if (report.fleetError || report.issuesError) {
    lines.push('', 'Last errors');
    // Times stay as the backend wrote them: the text is for a support
    // conversation, where the offset matters more than the reader's locale.
    if (report.fleetError) {
      lines.push(textRow('machines', (report.fleetErrorAt ? `${report.fleetErrorAt} ` : '') + report.fleetError));
    }
    if (report.issuesError) lines.push(textRow('issue feed', report.issuesError));
  }

  return lines.join('\n');
}
