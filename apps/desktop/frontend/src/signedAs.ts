import type { Report } from './types';

/** How the page names the identity the last service client was built with. */
export function signedAs(report: Pick<Report, 'connectedProfile' | 'connectedRefused'>): string {
  if (!report.connectedProfile) return 'no request made yet';
  return report.connectedRefused ? `${report.connectedProfile} (refused)` : report.connectedProfile;
}
