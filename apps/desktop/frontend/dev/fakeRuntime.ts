// A stand-in for the window shell's runtime module, with the same three
// exports. Unit tests, browser tests and `npm run dev` load it at
// /shell/runtime.js and decide its answers through `fake`.

export type Handler = (...args: unknown[]) => unknown;

export interface RecordedCall {
  name: string;
  args: unknown[];
}

const handlers = new Map<string, Handler>();
const listeners = new Map<string, Set<(data?: unknown) => void>>();

export const fake = {
  /** Every call in the order it was made, answered or not. */
  calls: [] as RecordedCall[],
  /** Texts put on the clipboard. */
  clipboard: [] as string[],
  /** When set, setClipboardText rejects with this text. */
  clipboardFailure: null as string | null,

  /** Answers calls of one full operation name; the handler may throw or return a promise. */
  answer(name: string, handler: Handler): void {
    handlers.set(name, handler);
  },

  /** Emits a backend event to the page's subscribers. */
  emit(event: string, data?: unknown): void {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(data);
  },

  /** The number of live subscriptions to an event. */
  subscribers(event: string): number {
    return listeners.get(event)?.size ?? 0;
  },

  /** Calls made so far of one operation, by the operation's last name part. */
  callsOf(operation: string): RecordedCall[] {
    return this.calls.filter((c) => c.name.endsWith(`.${operation}`));
  },

  reset(): void {
    handlers.clear();
    listeners.clear();
    this.calls = [];
    this.clipboard = [];
    this.clipboardFailure = null;
  },
};

// Answers cross the bridge as JSON, so every answer is a fresh copy, as the
// shell's would be.
function overTheBridge(value: unknown): unknown {
  return value === undefined ? null : JSON.parse(JSON.stringify(value));
}

export function call(name: string, ...args: unknown[]): Promise<unknown> {
  fake.calls.push({ name, args });
  const handler = handlers.get(name);
  if (!handler) return Promise.reject(new Error(`unknown operation ${name}`));
  try {
    return Promise.resolve(handler(...args)).then(overTheBridge, (reason: unknown) => {
      throw reason instanceof Error ? reason : new Error(String(reason));
    });
  } catch (reason) {
    return Promise.reject(reason instanceof Error ? reason : new Error(String(reason)));
  }
}

export function on(event: string, handler: (data?: unknown) => void): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  // A fresh wrapper per subscription, so subscribing one function twice
  // still needs two unsubscribes, as with any event emitter.
  const entry = (data?: unknown) => handler(data);
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

export function setClipboardText(text: string): Promise<void> {
  if (fake.clipboardFailure !== null) return Promise.reject(new Error(fake.clipboardFailure));
  fake.clipboard.push(text);
  return Promise.resolve();
}
