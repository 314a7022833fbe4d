import type { Status, UpdateNotice } from '../types';

export interface StatusBarProps {
  status: Status | null;
  update: UpdateNotice | null;
  onInstall(): void;
}

/**
 * The strip at the foot of the window: which account and region the app is
 * pointed at, refused credentials, and a staged update. The identity never
 * gives way; everything else does.
 */
export function StatusBar({ status, update, onInstall }: StatusBarProps) {
  return (
    <footer class="statusbar" aria-label="Status">
      {status && (
        <span class="identity">
          Signed as {status.profile} in {status.region}
        </span>
      )}
      {status?.refused && <span class="alert">credentials refused, run fernhollow login</span>}
      <span class="spacer" />
      {update && (
        <span class="update">
          <span>Version {update.version} installs when you quit Fernhollow.</span>
          <button type="button" onClick={onInstall}>
            Install and reopen
          </button>
        </span>
      )}
    </footer>
  );
}
