// The demo page: runs bridge checks at start, reports them to the demo
// program, and shows them. Events from the program are echoed back.
import { call, on, setClipboardText } from '/shell/runtime.js';

const DEMO = 'fernhollow/desktop/internal/demo.Session.';
const checks = {};

function show(list, text, ok) {
  const el = document.createElement('li');
  if (ok !== undefined) el.className = ok ? 'pass' : 'fail';
  el.textContent = text;
  document.getElementById(list).append(el);
}

async function check(name, fn) {
  try {
    const value = await fn();
    checks[name] = { ok: true, value };
    show('checks', `${name}: ${JSON.stringify(value)}`, true);
  } catch (error) {
    checks[name] = { ok: false, error: String(error && error.message) };
    show('checks', `${name}: ${error && error.message}`, false);
  }
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return { rejected: true, isError: error instanceof Error, message: error.message };
  }
  return { rejected: false };
}

const tricky = 'h\u00e9llo "quoted" </script> \u2028 \\ done';

await check('echo', async () => (await call(DEMO + 'Echo', tricky)) === tricky);
await check('add', () => call(DEMO + 'Add', 2, 40));
await check('fail', () => rejection(call(DEMO + 'Fail')));
await check('short name', () => rejection(call('demo.Session.Echo', 'x')));
await check('bad arguments', () => rejection(call(DEMO + 'Add', 'two', 1)));
await check('clock', async () => typeof (await call('fernhollow/desktop/internal/clock.Session.Now')));
await check('overlap', async () => {
  const start = performance.now();
  await Promise.all([call(DEMO + 'Slow', 400), call(DEMO + 'Slow', 400)]);
  return performance.now() - start < 750;
});
// Hostile requests posted straight to the bridge, past the runtime: each is
// answered, and the bridge keeps serving behind them.
const post = (text) => globalThis.webkit.messageHandlers.shell.postMessage(text).then(JSON.parse);
const deepCall = (id, levels) =>
  `{"id":${id},"op":"call","name":"${DEMO}Mirror","args":[${'['.repeat(levels)}${']'.repeat(levels)}]}`;
await check('deep call at the limit', async () => (await post(deepCall(1e6, 62))).ok);
await check('deep call refused', async () => (await post(deepCall(1e6 + 1, 99998))).error);
await check('long call refused', async () => (await rejection(call(DEMO + 'Echo', '\u00e9'.repeat(1600000)))).message);
await check('served after them', async () => (await call(DEMO + 'Echo', 'after')) === 'after');
await check('clipboard', async () => (await setClipboardText('fernhollow-clipboard-check')) === undefined);
await check('eval blocked', () => {
  try {
    return eval('"eval ran"');
  } catch (error) {
    return error.name;
  }
});
await check('fetch elsewhere blocked', () => rejection(fetch('https://example.invalid/')));
await check('navigation refused', async () => {
  location.href = 'https://example.invalid/';
  await new Promise((resolve) => setTimeout(resolve, 300));
  return location.origin;
});

let eventsShown = false;
const echo = (name) => (data) => {
  if (!eventsShown) {
    document.getElementById('events').replaceChildren();
    eventsShown = true;
  }
  show('events', `${name} ${JSON.stringify(data ?? null)}`);
  call(DEMO + 'Report', { event: name, data: data ?? null });
};
on('preferences:open', echo('preferences:open'));
const off = on('demo:ping', echo('demo:ping'));
on('demo:unsubscribe', () => off());

await call(DEMO + 'Report', { checks, origin: location.origin });
