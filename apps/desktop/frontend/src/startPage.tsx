import { render } from 'preact';
import { listMachines } from './api';
import { App } from './App';
import { readRestored } from './restored';

/**
 * Mounts the page in `root` as the page before it was left: its first frame
 * waits for what the application kept (two local reads), never for the
 * service. The first machine read leaves at once, beside those reads.
 */
export async function startPage(root: Element): Promise<void> {
  const firstRead = listMachines();
  // App takes the answer, or the failure, once it has mounted.
  firstRead.catch(() => undefined);
  const restored = await readRestored();
  render(<App restored={restored} firstRead={firstRead} />, root);
}
