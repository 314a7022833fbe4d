import { issueCountLabel } from '../issueCopy';
import { desiredUp } from '../machineState';
import { stamp } from '../stamp';
import type { Issue, Machine } from '../types';
import { FailureNote } from './FailureNote';
import { Section } from './Section';
import { StateDot } from './StateDot';

/** The hold choices, in minutes asked for; the service may clamp them. */
export const HOLD_CHOICES: readonly { label: string; minutes: number }[] = [
  { label: 'Hold 1 Hour', minutes: 60 },
  { label: 'Hold 4 Hours', minutes: 240 },
  { label: 'Hold 24 Hours', minutes: 1440 },
];

export interface DetailPaneProps {
  machine: Machine | null;
  busy: boolean;
  issues: Issue[];
  onToggle(machine: Machine): void;
  onHold(machine: Machine, minutes: number): void;
  onRelease(machine: Machine): void;
  onHoldFromIssue(machineID: string): void;
  /** Whether a machine's failure note starts open (asked when the note appears); closed when absent. */
  noteStartsOpen?(machineID: string): boolean;
  /** A machine's failure note was opened or closed, or went away. */
  onNoteChange?(machineID: string, open: boolean): void;
}

/** Everything about the selected machine, with the actions beside its name. */
export function DetailPane(props: DetailPaneProps) {
  const { machine, busy, issues, onToggle, onHold, onRelease, onHoldFromIssue, noteStartsOpen, onNoteChange } = props;
  if (!machine) {
    return (
      <aside class="pane" aria-label="Machine details">
        <div class="pane-placeholder">Select a machine</div>
      </aside>
    );
  }
  return (
    <aside class="pane" aria-label="Machine details">
      <h2 class="pane-heading">{machine.name}</h2>
      <div class="state-line">
        <StateDot state={machine.state} />
        <span class="state-label">{machine.label}</span>
      </div>

      <div class="actions">
        <button type="button" class="wide" disabled={busy} onClick={() => onToggle(machine)}>
          {desiredUp(machine) ? 'Stop Machine' : 'Start Machine'}
        </button>
        {machine.held ? (
          <button type="button" class="wide" disabled={busy} onClick={() => onRelease(machine)}>
            Release Hold
          </button>
        ) : (
          HOLD_CHOICES.map((choice) => (
            <button
              type="button"
              class="wide"
              key={choice.minutes}
              disabled={busy}
              onClick={() => onHold(machine, choice.minutes)}
            >
              {choice.label}
            </button>
          ))
        )}
      </div>

      {machine.powerFailure && (
        <FailureNote
          key={machine.id}
          message={machine.powerFailure}
          startsOpen={() => noteStartsOpen?.(machine.id) ?? false}
          onOpenChange={(open) => onNoteChange?.(machine.id, open)}
        />
      )}

      {issues.length > 0 && (
        <>
          <hr />
          <section class="issues" aria-label="Open issues">
            <h3 class="subheading">{issueCountLabel(issues.length)}</h3>
            {issues.map((issue) => (
              <div class="issue" key={`${issue.id}/${issue.occurrence}`}>
                <div class="issue-title">{issue.title}</div>
                {issue.message && <p class="issue-message">{issue.message}</p>}
                {issue.canHold && issue.machineId && (
                  <button
                    type="button"
                    class="wide"
                    disabled={busy}
                    onClick={() => onHoldFromIssue(issue.machineId as string)}
                  >
                    Keep Running 1 Hour
                  </button>
                )}
              </div>
            ))}
          </section>
        </>
      )}

      <Section
        title="Machine"
        ruleBefore
        fields={[
          { label: 'ID', value: machine.id, mono: true },
          { label: 'Account', value: machine.accountName },
          { label: 'Location', value: machine.location },
          // Shown as the cloud words it: providers use one word for powered
          // off and for destroyed.
          { label: 'Cloud state', value: machine.cloudPowerState },
          { label: 'Cloud seen', value: stamp(machine.cloudPowerStateAt) },
          { label: 'Public IP', value: machine.publicIp },
          { label: 'Agent', value: machine.agentVersion },
          { label: 'Enrolled', value: stamp(machine.enrolledAt) },
        ]}
      />
      <Section
        title="Schedule"
        ruleBefore
        fields={[
          { label: 'Held until', value: stamp(machine.heldUntil) },
          { label: 'Auto-stop', value: stamp(machine.autoStopAt) },
          { label: 'Last seen', value: stamp(machine.onlineLastSeenAt) },
        ]}
      />
    </aside>
  );
}
