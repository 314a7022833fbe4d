// The types of the shell's runtime module, which the window shell serves at
// /shell/runtime.js beside the page; the bundle leaves that import as it is.
// Tests and the dev server serve a fake at the same path.

/** Calls a bound operation by its full name; rejects with the error's text. */
export function call(name: string, ...args: unknown[]): Promise<unknown>;

/** Subscribes to a backend event; returns the function that unsubscribes. */
export function on(event: string, handler: (data?: unknown) => void): () => void;

/** Puts text on the system clipboard. */
export function setClipboardText(text: string): Promise<void>;
