import { Component } from 'preact';
import { stamp } from '../stamp';
import type { Machine } from '../types';
import { stateDotClass } from './StateDot';

export interface MachineRowProps {
  machine: Machine;
  selected: boolean;
  hasIssues: boolean;
}

const ROW_ID_PREFIX = 'machine-';

export function rowElementId(machineID: string): string {
  return ROW_ID_PREFIX + machineID;
}

/** The machine id of a row element's id; null for any other element id. */
export function machineIdOfRow(elementID: string): string | null {
  return elementID.startsWith(ROW_ID_PREFIX) ? elementID.slice(ROW_ID_PREFIX.length) : null;
}

function sameMachine(a: Machine, b: Machine): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as (keyof Machine)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => a[key] === b[key]);
}

function holdTooltip(machine: Machine): string {
  const until = stamp(machine.heldUntil);
  return until ? `Idle hold until ${until}` : 'Idle hold';
}

/**
 * One option of the machine list. Every poll brings new machine objects, so
 * the row compares their fields and skips the work when nothing it draws has
 * changed: a list of a thousand then re-renders within a frame. A row has no
 * listener of its own (the list takes the clicks) and no component inside.
 */
export class MachineRow extends Component<MachineRowProps> {
  shouldComponentUpdate(next: MachineRowProps): boolean {
    const now = this.props;
    return (
      now.selected !== next.selected ||
      now.hasIssues !== next.hasIssues ||
      !sameMachine(now.machine, next.machine)
    );
  }

  render({ machine, selected, hasIssues }: MachineRowProps) {
    const meta = [machine.location, machine.label].filter(Boolean).join(' · ');
    return (
      <li
        id={rowElementId(machine.id)}
        role="option"
        aria-selected={selected}
        class={selected ? 'row selected' : 'row'}
      >
        {/* The dot drawn in place: a component per row costs more than the dot. */}
        <span class={stateDotClass(machine.state)} aria-hidden="true" />
        <div class="row-text">
          <div class="row-name">{machine.name}</div>
          <div class="row-meta">{meta}</div>
        </div>
        {(machine.held || machine.powerFailure || hasIssues) && (
          <span class="markers">
            {machine.held && (
              <span class="marker marker-symbol" title={holdTooltip(machine)}>
                {'\u270B'}
              </span>
            )}
            {machine.powerFailure && (
              <span class="marker marker-symbol" title="Last power attempt failed, select for details">
                {'\u26A0'}
              </span>
            )}
            {hasIssues && (
              <span class="marker marker-issue" title="Open issues, select for details">
                !
              </span>
            )}
          </span>
        )}
      </li>
    );
  }
}
