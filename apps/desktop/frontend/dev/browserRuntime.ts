// The fake runtime as the browser loads it at /shell/runtime.js: it picks a
// scenario from the page's address (?state=NAME, optional &latency=MS) and
// leaves its controls on the window for browser tests.
import { call, fake, on, setClipboardText } from './fakeRuntime';
import { installScenario, SCENARIOS } from './scenarios';

const params = new URLSearchParams(location.search);
const latencyMs = Number(params.get('latency') ?? '0') || 0;
const account = installScenario(params.get('state') ?? 'demo', { latencyMs });

(globalThis as unknown as { fernhollowFake: unknown }).fernhollowFake = { fake, account, SCENARIOS };

export { call, on, setClipboardText };
