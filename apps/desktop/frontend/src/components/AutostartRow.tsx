import { useEffect, useRef, useState } from 'preact/hooks';
import { autostartEnabled, errorText, setAutostartEnabled } from '../api';

export const AUTOSTART_LABEL = 'Start Fernhollow when you log in';

/**
 * The start-at-login switch. The box shows what the autostart entry says:
 * it is read when the row appears, a change answers with the state read back
 * from the file, and a failed change reads the file again, since the failure
 * may have left it either way.
 */
export function AutostartRow() {
  const [enabled, setEnabled] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Disabled only until the first read answers, so a click cannot race it.
  const [loaded, setLoaded] = useState(false);
  // A change in flight ignores further clicks instead of disabling the box:
  // a disabled box would drop the keyboard focus.
  const changing = useRef(false);
  const box = useRef<HTMLInputElement>(null);

  // The browser ticks the box at the click, before any answer. An answer
  // equal to the state held would not render, so the box is set here too.
  function show(state: boolean) {
    setEnabled(state);
    if (box.current) box.current.checked = state;
  }

  async function change(wanted: boolean) {
    changing.current = true;
    try {
      show(await setAutostartEnabled(wanted));
      setError(null);
    } catch (reason) {
      setError(errorText(reason));
      try {
        show(await autostartEnabled());
      } catch {
        // The file could not be read either: the box goes back to the last
        // state read, and the error shown says why.
        show(!wanted);
      }
    } finally {
      changing.current = false;
    }
  }

  useEffect(() => {
    autostartEnabled()
      .then(show, (reason: unknown) => setError(errorText(reason)))
      .finally(() => setLoaded(true));
  }, []);

  return (
    <>
      <div class="controls">
        <input
          ref={box}
          id="pref-autostart"
          type="checkbox"
          checked={enabled}
          disabled={!loaded}
          aria-describedby={error !== null ? 'pref-autostart-error' : undefined}
          onClick={(event) => {
            if (changing.current) event.preventDefault();
          }}
          onChange={(event) => void change((event.currentTarget as HTMLInputElement).checked)}
        />
        <label for="pref-autostart">{AUTOSTART_LABEL}</label>
      </div>
      {error !== null && (
        <div id="pref-autostart-error" class="error-box">
          {error}
        </div>
      )}
    </>
  );
}
