import type { ViewState } from './viewState';

/** Scrolling saves this long after the last movement. */
export const SAVE_DELAY_MS = 250;

/**
 * Sends the view state to the application: at once for a change of view or
 * selection, a little after scrolling stops, and never two at a time. Bridge
 * calls run side by side in the backend, so two saves in flight could land in
 * either order; instead the latest state waits for the call before it. The
 * state is read when it is sent, so a late save carries the latest offsets.
 */
export class ViewStateSaver {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private sending = false;
  private again = false;
  private lastSent: string;

  constructor(
    private readonly read: () => ViewState,
    private readonly send: (state: ViewState) => Promise<void>,
    /** What the application already holds, so it is not sent back. */
    held: ViewState,
    private readonly delayMs = SAVE_DELAY_MS,
  ) {
    this.lastSent = JSON.stringify(held);
  }

  /** Saves once things have been still for the delay. */
  soon(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.sendLatest();
    }, this.delayMs);
  }

  /** Saves now, taking any waiting save with it. */
  now(): void {
    this.cancelTimer();
    void this.sendLatest();
  }

  stop(): void {
    this.cancelTimer();
  }

  private cancelTimer(): void {
    if (this.timer === null) return;
    clearTimeout(this.timer);
    this.timer = null;
  }

  private async sendLatest(): Promise<void> {
    if (this.sending) {
      this.again = true;
      return;
    }
    const state = this.read();
    const text = JSON.stringify(state);
    if (text === this.lastSent) return;
    this.sending = true;
    try {
      await this.send(state);
      this.lastSent = text;
    } catch {
      // Nothing to show: the window works the same, and the next change
      // tries again.
    } finally {
      this.sending = false;
    }
    if (this.again) {
      this.again = false;
      await this.sendLatest();
    }
  }
}
