import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { INITIAL_VIEW_STATE, parseViewState, type ViewState } from '../../src/viewState';
import { SAVE_DELAY_MS, ViewStateSaver } from '../../src/viewStateSaver';
import { deferred, type Deferred } from './backend';

describe('reading the kept state', () => {
  it.each([
    { what: 'a view, a selection and offsets', kept: { view: 'preferences', selected: 'm-2', listScroll: 480, paneScroll: 12.5, prefsScroll: 300 } },
    { what: 'an open failure note', kept: { view: 'machines', selected: 'm-2', listScroll: 0, paneScroll: 0, prefsScroll: 0, noteOpen: 'm-2' } },
    { what: 'an unsaved region', kept: { view: 'preferences', listScroll: 0, paneScroll: 0, prefsScroll: 0, prefsDraft: '' } },
    { what: 'the longest draft kept', kept: { view: 'preferences', listScroll: 0, paneScroll: 0, prefsScroll: 0, prefsDraft: 'r'.repeat(256) } },
    { what: 'the longest machine id', kept: { view: 'machines', selected: 'm'.repeat(256), listScroll: 0, paneScroll: 0, prefsScroll: 0 } },
    { what: 'the smallest offset there is', kept: { view: 'machines', listScroll: Number.MIN_VALUE, paneScroll: 0, prefsScroll: 0 } },
    { what: 'a top row partly scrolled out', kept: { view: 'machines', listScroll: 30, listAnchor: { id: 'm-2', offset: -12 }, paneScroll: 0, prefsScroll: 0 } },
  ])('takes a record this page wrote as it is: $what', ({ kept }) => {
    expect(parseViewState(kept)).toEqual(kept);
  });

  it.each([
    { what: 'nothing', raw: null, want: {} },
    { what: 'an empty object', raw: {}, want: {} },
    { what: 'an array', raw: [{ view: 'preferences' }], want: {} },
    { what: 'a text', raw: 'preferences', want: {} },
    { what: 'an unknown view', raw: { view: 'settings' }, want: {} },
    { what: 'a view of another case', raw: { view: 'Preferences' }, want: {} },
    { what: 'a number for a machine', raw: { selected: 7 }, want: {} },
    { what: 'an empty machine id', raw: { selected: '' }, want: {} },
    { what: 'a machine id too long to be one', raw: { selected: 'm'.repeat(257) }, want: {} },
    { what: 'offsets that are not distances', raw: { listScroll: -40, paneScroll: '300', prefsScroll: null }, want: {} },
    { what: 'offsets that are not finite', raw: { listScroll: Number.NaN, paneScroll: Infinity }, want: {} },
    { what: 'an offset of minus infinity, one of text that reads as a number', raw: { prefsScroll: -Infinity, listScroll: '120' }, want: {} },
    { what: 'a top row at an offset that is not finite', raw: { listAnchor: { id: 'm-2', offset: Number.NaN } }, want: {} },
    { what: 'a top row at an infinite offset', raw: { listAnchor: { id: 'm-2', offset: -Infinity } }, want: {} },
    { what: 'a top row at an offset of text', raw: { listAnchor: { id: 'm-2', offset: '12' } }, want: {} },
    { what: 'a top row of an id too long to be one', raw: { listAnchor: { id: 'm'.repeat(257), offset: 0 } }, want: {} },
    { what: 'keys of another version', raw: { view: 'machines', zoom: 2, selected: 'm-1' }, want: { selected: 'm-1' } },
    { what: 'a note of no machine', raw: { noteOpen: '' }, want: {} },
    { what: 'a note flag instead of its machine', raw: { noteOpen: true }, want: {} },
    { what: 'a draft longer than any region', raw: { prefsDraft: 'r'.repeat(257) }, want: {} },
    { what: 'a draft that is not text', raw: { prefsDraft: 42 }, want: {} },
  ])('reads $what as the initial state where it is wrong', ({ raw, want }) => {
    expect(parseViewState(raw)).toEqual({ ...INITIAL_VIEW_STATE, ...want });
  });
});

describe('saving', () => {
  const at = (listScroll: number, selected?: string): ViewState => ({
    ...INITIAL_VIEW_STATE,
    listScroll,
    ...(selected ? { selected } : {}),
  });
  let current: ViewState;
  let sent: ViewState[];
  let calls: Deferred<void>[];
  let saver: ViewStateSaver;

  beforeEach(() => {
    vi.useFakeTimers();
    current = at(0);
    sent = [];
    calls = [];
    saver = new ViewStateSaver(
      () => current,
      (state) => {
        sent.push(state);
        const call = deferred<void>();
        calls.push(call);
        return call.promise;
      },
      at(0),
    );
  });

  afterEach(() => saver.stop());

  async function answer(i: number, ok = true) {
    if (ok) calls[i].resolve();
    else calls[i].reject(new Error('bridge closed'));
    await vi.advanceTimersByTimeAsync(0);
  }

  it('saves scrolling once it has been still for the delay, with the offsets of then', async () => {
    for (const top of [10, 80, 200]) {
      current = at(top);
      saver.soon();
      await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 1);
    }
    expect(sent).toEqual([]);
    current = at(240);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([at(240)]);
  });

  it('saves a change of selection at once, taking a waiting scroll save with it', async () => {
    current = at(90);
    saver.soon();
    current = at(90, 'm-2');
    saver.now();
    expect(sent).toEqual([at(90, 'm-2')]);
    await answer(0);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 2);
    expect(sent).toHaveLength(1);
  });

  it('never has two saves in flight, and sends only the latest state after the one out', async () => {
    current = at(0, 'm-1');
    saver.now();
    current = at(0, 'm-2');
    saver.now();
    current = at(0, 'm-3');
    saver.now();
    expect(sent).toEqual([at(0, 'm-1')]);
    await answer(0);
    expect(sent).toEqual([at(0, 'm-1'), at(0, 'm-3')]);
    await answer(1);
    expect(sent).toHaveLength(2);
  });

  it('sends nothing the application already holds, and tries again after a failed save', async () => {
    saver.now();
    expect(sent).toEqual([]);

    current = at(50);
    saver.now();
    await answer(0, false);
    saver.now();
    expect(sent).toEqual([at(50), at(50)]);
    await answer(1);
    saver.now();
    expect(sent).toHaveLength(2);
  });
});
