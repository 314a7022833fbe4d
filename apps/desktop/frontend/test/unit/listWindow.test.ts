import { describe, expect, it } from 'vitest';
import { OVERSCAN, rowsInView } from '../../src/components/listWindow';

describe('the rows a view of a long list shows', () => {
  // Rows of 50 px, a view of 500 px (ten rows), two rows drawn past each edge.
  it.each([
    { what: 'the top', top: 0, start: 0, end: 12 },
    { what: 'half a row down', top: 25, start: 0, end: 13 },
    { what: 'two rows down', top: 100, start: 0, end: 14 },
    { what: 'three rows down', top: 150, start: 1, end: 15 },
    { what: 'eighty rows down', top: 4000, start: 78, end: 92 },
    { what: 'a pixel past eighty rows (a row more shows at the foot)', top: 4001, start: 78, end: 93 },
    { what: 'the end', top: 4500, start: 88, end: 100 },
    { what: 'past the end (an elastic scroll)', top: 4700, start: 92, end: 100 },
    { what: 'above the top (an elastic scroll)', top: -40, start: 0, end: 12 },
  ])('at $what', ({ top, start, end }) => {
    expect(rowsInView(top, 500, 50, 100, 2)).toEqual({ start, end });
  });

  it.each([
    { what: 'a list shorter than the view', count: 4, want: { start: 0, end: 4 } },
    { what: 'an empty list', count: 0, want: { start: 0, end: 0 } },
  ])('draws all of $what', ({ count, want }) => {
    expect(rowsInView(0, 500, 50, count, 2)).toEqual(want);
  });

  it('draws a tall view’s worth before the list has been laid out', () => {
    const { start, end } = rowsInView(0, 0, 50, 10_000);
    expect(start).toBe(0);
    expect(end).toBe(20 + OVERSCAN);
  });
});
