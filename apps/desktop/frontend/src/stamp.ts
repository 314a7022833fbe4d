// Times arrive as RFC 3339 text. They are parsed here rather than by Date's
// own parser, which differs between engines on nanosecond fractions, a
// lower-case "t" or "z", and the space separator RFC 3339 allows.
const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

/** The instant an RFC 3339 text names, or null when it is not one. */
export function parseRFC3339(text: string): Date | null {
  const m = RFC3339.exec(text);
  if (!m) return null;
  const [, y, mo, d, h, mi, s, frac, , sign, oh, om] = m;
  const month = Number(mo);
  const day = Number(d);
  const hour = Number(h);
  const minute = Number(mi);
  const second = Number(s);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return null;
  const millis = frac ? Math.floor(Number(`0.${frac}`) * 1000) : 0;
  const date = new Date(0);
  // setUTCFullYear keeps years below 100 as they are, unlike Date.UTC.
  date.setUTCFullYear(Number(y), month - 1, day);
  date.setUTCHours(hour, minute, Math.min(second, 59), millis);
  if (date.getUTCDate() !== day) return null;
  const offsetMinutes = sign ? (sign === '-' ? -1 : 1) * (Number(oh) * 60 + Number(om)) : 0;
  return new Date(date.getTime() - offsetMinutes * 60_000);
}

let formatter: Intl.DateTimeFormat | undefined;

/**
 * Makes the formatter now. Its first construction loads locale data and
 * takes tens of milliseconds, so the page does it while its first read is
 * on its way rather than in the middle of drawing the answer.
 */
export function prepareStamp(): void {
  formatter ??= new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

/** 0001-01-01T00:00:00Z, which the backend sends for a time it does not have. */
const ZERO_TIME = parseRFC3339('0001-01-01T00:00:00Z')?.getTime();

/**
 * A time for display in the user's locale and time zone (medium date, short
 * time), or null when the text is absent, empty, the zero time or not a
 * time. Callers leave the row out on null; nothing stands in for a missing
 * time.
 */
export function stamp(text: string | null | undefined): string | null {
  if (!text) return null;
  const date = parseRFC3339(text);
  if (!date || date.getTime() === ZERO_TIME) return null;
  prepareStamp();
  return (formatter as Intl.DateTimeFormat).format(date);
}
