// The fake runtime as the browser loads it at /shell/runtime.js: it picks a
// scenario from the page's address (?state=NAME, optional &latency=MS) and
// leaves its controls on the window for browser tests.
//
// The view state, and what the page was answered, outlive a reload of the
// page, as the application keeps them while its window's page is loaded
// afresh; any other load starts a new run of the application, with nothing
// kept.
import { call, fake, on, setClipboardText } from './fakeRuntime';
import { installScenario, SCENARIOS, type ViewStateKeeper } from './scenarios';

const KEPT = 'fernhollow-view-state';
const KEPT_SHOWN = 'fernhollow-shown';
const reloaded = (performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined)?.type === 'reload';
if (!reloaded) {
  sessionStorage.removeItem(KEPT);
  sessionStorage.removeItem(KEPT_SHOWN);
}
const loadItem = <T,>(key: string): T | null => {
  const text = sessionStorage.getItem(key);
  return text === null ? null : (JSON.parse(text) as T);
};
const keeper: ViewStateKeeper = {
  load: () => loadItem(KEPT),
  save: (state) => sessionStorage.setItem(KEPT, JSON.stringify(state)),
  loadShown: () => loadItem(KEPT_SHOWN),
};

const params = new URLSearchParams(location.search);
const latencyMs = Number(params.get('latency') ?? '0') || 0;
// A page loaded again may meet a service that is slow (&reload=slow: its
// machine read is held for an hour) or failing (&reload=failing).
const onReload = reloaded ? params.get('reload') : null;
const account = installScenario(
  params.get('state') ?? 'demo',
  {
    latencyMs,
    ...(onReload === 'slow' ? { machineLatencyMs: 3_600_000 } : {}),
    ...(onReload === 'failing' ? { machineReadFails: true } : {}),
  },
  keeper,
);
// Written as the page goes rather than at every answer: a large fleet's list
// is megabytes of text.
window.addEventListener('pagehide', () => {
  try {
    sessionStorage.setItem(KEPT_SHOWN, JSON.stringify(account.shown));
  } catch {
    // Over the storage's quota: the next load starts as a new run would.
  }
});

(globalThis as unknown as { fernhollowFake: unknown }).fernhollowFake = { fake, account, SCENARIOS };

export { call, on, setClipboardText };
