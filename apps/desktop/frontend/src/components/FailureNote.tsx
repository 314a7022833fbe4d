import { useEffect, useRef, useState } from 'preact/hooks';

export interface FailureNoteProps {
  message: string;
  /** Whether the note starts open; asked once, when it appears. */
  startsOpen?(): boolean;
  /** The note was opened or closed; it reports closed when it goes away. */
  onOpenChange?(open: boolean): void;
}

/**
 * The message of a failed power attempt. A provider's rejection runs to
 * several lines, so it starts cut to four and a half lines with a button to
 * show the rest. The caller keys it by machine id, so a poll of the same
 * machine keeps it open while someone reads it.
 */
export function FailureNote({ message, startsOpen, onOpenChange }: FailureNoteProps) {
  const [open, setOpen] = useState(() => startsOpen?.() ?? false);
  const report = useRef(onOpenChange);
  report.current = onOpenChange;
  useEffect(() => report.current?.(open), [open]);
  useEffect(() => () => report.current?.(false), []);
  return (
    <div class="failure-box">
      <div class="failure-heading">Last attempt failed</div>
      <div class={open ? 'failure-message' : 'failure-message clamped'}>{message}</div>
      <button type="button" class="link-button" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? 'Show Less' : 'Show Full Message'}
      </button>
    </div>
  );
}
