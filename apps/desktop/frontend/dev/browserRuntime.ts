// The fake runtime as the browser loads it at /shell/runtime.js: it picks a
// scenario from the page's address (?state=NAME, optional &latency=MS) and
// leaves its controls on the window for browser tests.
//
// The view state outlives a reload of the page, as the application keeps it
// while its window's page is loaded afresh; any other load starts a new run
// of the application, with nothing kept.
import { call, fake, on, setClipboardText } from './fakeRuntime';
import { installScenario, SCENARIOS, type ViewStateKeeper } from './scenarios';

const KEPT = 'fernhollow-view-state';
const reloaded = (performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined)?.type === 'reload';
if (!reloaded) sessionStorage.removeItem(KEPT);
const keeper: ViewStateKeeper = {
  load: () => {
    const text = sessionStorage.getItem(KEPT);
    return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
  },
  save: (state) => sessionStorage.setItem(KEPT, JSON.stringify(state)),
};

const params = new URLSearchParams(location.search);
const latencyMs = Number(params.get('latency') ?? '0') || 0;
const account = installScenario(params.get('state') ?? 'demo', { latencyMs }, keeper);

(globalThis as unknown as { fernhollowFake: unknown }).fernhollowFake = { fake, account, SCENARIOS };

export { call, on, setClipboardText };
