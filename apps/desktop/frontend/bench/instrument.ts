// Times every render batch of the page: Preact hands each batch to
// options.debounceRendering, and the batch is run here on the same microtask
// Preact itself would use, then style and layout are forced so that the time
// covers what the browser must do before it can paint. User-timing marks
// around each batch let a trace give the thread's CPU time as well, which
// stays honest on a machine busy with other work.
import { options } from 'preact';

export interface Batch {
  id: number;
  /** Wall-clock time of render, style and layout. */
  ms: number;
  /** Of ms, the time spent in the page's own script. */
  scriptMs: number;
  /** Machines the list holds after the batch (its rows may be drawn only where in view). */
  listed: number;
}

/** What the list box says it holds: its rows' set size, or without one the rows themselves. */
function listed(): number {
  const rows = document.querySelectorAll('[role="option"]');
  const size = rows[0]?.getAttribute('aria-setsize');
  return size ? Number(size) : rows.length;
}

const batches: Batch[] = [];
let nextID = 0;
(globalThis as unknown as { pageBench: { batches: Batch[] } }).pageBench = { batches };

options.debounceRendering = (flush) => {
  void Promise.resolve().then(() => {
    const id = nextID++;
    performance.mark(`batch-start-${id}`);
    const start = performance.now();
    flush();
    const scriptMs = performance.now() - start;
    void document.body.offsetHeight;
    const ms = performance.now() - start;
    performance.mark(`batch-end-${id}`);
    batches.push({ id, ms, scriptMs, listed: listed() });
  });
};
