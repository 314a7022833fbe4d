// The window shell's page runtime, served at /shell/runtime.js on the
// application's own origin. The page imports call, on and setClipboardText;
// how they reach native code is this module's business: one JSON text per
// request over the "shell" script message handler, one JSON reply text each.

const channel = globalThis.webkit?.messageHandlers?.shell;
const listeners = new Map();
let nextId = 1;
let announced = false;

function send(message) {
  if (!channel) return Promise.reject(new Error('the shell bridge is not available'));
  const id = nextId++;
  return channel.postMessage(JSON.stringify({ ...message, id })).then(
    (text) => {
      const reply = JSON.parse(text);
      if (reply.id !== id) throw new Error('the shell bridge answered another request');
      if (!reply.ok) throw new Error(reply.error);
      return reply.result ?? null;
    },
    (reason) => {
      throw reason instanceof Error ? reason : new Error(String(reason));
    },
  );
}

/** Calls a bound operation by its full name; rejects with the error's text. */
export function call(name, ...args) {
  // JSON turns undefined into null inside the list, as positional values should.
  return send({ op: 'call', name: String(name), args });
}

/** Puts text on the system clipboard. */
export function setClipboardText(text) {
  return send({ op: 'clipboard', text: String(text) }).then(() => undefined);
}

/** Subscribes to a backend event; returns the function that unsubscribes. */
export function on(event, handler) {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const entry = (data) => handler(data);
  set.add(entry);
  if (!announced) {
    // Events emitted while the page was loading wait in the shell until the
    // page listens; a zero delay lets the page's other subscriptions of the
    // same start land first.
    announced = true;
    setTimeout(() => send({ op: 'ready' }).catch(() => {}), 0);
  }
  return () => {
    set.delete(entry);
  };
}

function dispatch(event, data) {
  for (const handler of [...(listeners.get(event) ?? [])]) {
    try {
      handler(data);
    } catch (error) {
      console.error(error);
    }
  }
}

// The shell delivers events by calling this function; it cannot be replaced.
Object.defineProperty(globalThis, '__fernhollowShellEvent', {
  value: dispatch,
  writable: false,
  configurable: false,
  enumerable: false,
});
