import { describe, expect, it } from 'vitest';
import { parseRFC3339, stamp } from '../../src/stamp';

// The unit tests run in New York with US English (vitest.config.ts).
describe('stamp', () => {
  it.each([
    ['2025-03-14T19:30:00Z', 'Mar 14, 2025, 3:30 PM'],
    ['2025-03-14T15:30:00-04:00', 'Mar 14, 2025, 3:30 PM'],
    ['2025-03-14T21:30:00+02:00', 'Mar 14, 2025, 3:30 PM'],
    ['2025-03-14T19:30:59.999999999Z', 'Mar 14, 2025, 3:30 PM'],
    ['2025-03-14t19:30:00z', 'Mar 14, 2025, 3:30 PM'],
    ['2025-01-01T04:59:00Z', 'Dec 31, 2024, 11:59 PM'],
  ])('formats %s in local time', (text, shown) => {
    // ICU puts a narrow no-break space before AM/PM; compare the words.
    expect(stamp(text)?.replace(/\s/g, ' ')).toBe(shown);
  });

  it.each([
    undefined,
    null,
    '',
    'yesterday',
    '2025-03-14',
    '2025-02-30T10:00:00Z',
    '2025-03-14T25:00:00Z',
    '2025-03-14T10:00:00',
    // The zero time stands for "none" (a hold the service gave no end).
    '0001-01-01T00:00:00Z',
    '0001-01-01T02:00:00+02:00',
  ])(
    'is none for %j',
    (text) => {
      expect(stamp(text)).toBeNull();
    },
  );
});

describe('parseRFC3339', () => {
  it('keeps the instant whatever the offset and fraction', () => {
    const instants = [
      '2025-03-14T19:30:00.25Z',
      '2025-03-14T15:30:00.250-04:00',
      '2025-03-14T19:30:00.250000000+00:00',
      '2025-03-15T01:00:00.25+05:30',
    ].map((text) => parseRFC3339(text)?.getTime());
    expect(new Set(instants)).toEqual(new Set([Date.UTC(2025, 2, 14, 19, 30, 0, 250)]));
  });

  it('reads years below 100 as written', () => {
    expect(parseRFC3339('0001-01-01T00:00:00Z')?.getUTCFullYear()).toBe(1);
  });
});
