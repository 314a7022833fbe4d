/*
 * Converts between RFC 3339 text, calendar fields and an instant held as Unix seconds plus
 * nanoseconds, with the UTC offset kept beside it. Parsing subtracts the offset to reach UTC, and
 * fields() adds it back, so formatting shows the time as it was written. Nanoseconds stay in 0 to
 * 999'999'999 even before 1970, where the seconds are rounded down; fromUnix() restores this rule
 * after arithmetic. Changing the offset leaves the instant as it is.
 */
#include "pkg/base/time.h"

#include <fmt/format.h>

#include <limits>

#include "pkg/base/quote.h"
#include "pkg/base/time_local.h"

namespace base {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Rounds toward minus infinity, where C++ division rounds toward zero: floorDiv(-1, 86400) is -1,
// not 0. The remainder left for a positive b is therefore never negative.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Parses text[pos, pos+width) as a decimal number; -1 when not all digits.
int digits(std::string_view text, std::size_t pos, std::size_t width) {
  // The range is not checked against the text's length; callers do that first. They ask for at
  // most nine digits, which fit in an int.
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

Error parseError(std::string_view text, std::string_view reason) {
  return newError("parsing time {}: {}", quote(text), reason);
}

}  // namespace

Time Time::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The clock's tick length differs between platforms, hence the cast.
  return fromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

Time Time::fromUnixNanos(std::int64_t nanos) { return fromUnix(0, nanos); }

// With seconds 10 and nanos -1, floorDiv gives -1, so the result is 9 seconds and 999'999'999
// nanoseconds.
Time Time::fromUnix(std::int64_t seconds, std::int64_t nanos) {
  seconds += floorDiv(nanos, kNanosPerSecond);
  nanos -= floorDiv(nanos, kNanosPerSecond) * kNanosPerSecond;
  return Time(seconds, static_cast<std::int32_t>(nanos), 0);
}

Result<Time> Time::parseRFC3339(std::string_view text) {
  // 2006-01-02T15:04:05[.999999999](Z|+07:00)
  constexpr std::size_t kDateTimeLength = 19;
  // The fixed positions read below, up to index 18, rely on this check.
  if (text.size() < kDateTimeLength) return fail(parseError(text, "not an RFC 3339 date-time"));
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2);
  const int minute = digits(text, 14, 2);
  const int second = digits(text, 17, 2);
  const bool separatorsOk = text[4] == '-' && text[7] == '-' && (text[10] == 'T' || text[10] == 't') &&
                            text[13] == ':' && text[16] == ':';
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || !separatorsOk) {
    return fail(parseError(text, "not an RFC 3339 date-time"));
  }
  if (month < 1 || month > 12) return fail(parseError(text, "month out of range"));
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  // ok() knows the month lengths and leap years, so 2023-02-29 fails here.
  if (day < 1 || !date.ok()) return fail(parseError(text, "day out of range"));
  if (hour > 23) return fail(parseError(text, "hour out of range"));
  if (minute > 59) return fail(parseError(text, "minute out of range"));
  // A leap second written as :60 is refused too.
  if (second > 59) return fail(parseError(text, "second out of range"));

  std::size_t pos = kDateTimeLength;
  std::int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t end = pos + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::size_t count = end - pos - 1;
    if (count == 0) return fail(parseError(text, "missing digits after the decimal point"));
    if (count > 9) return fail(parseError(text, "more than nine digits of fractional seconds"));
    nanos = digits(text, pos + 1, count);
    // Scales the digits to nanoseconds: ".25" reads as 25 and is multiplied by ten seven times,
    // giving 250'000'000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    pos = end;
  }

  const std::string_view zone = text.substr(pos);
  int offset = 0;
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const int offsetHours = digits(zone, 1, 2);
    const int offsetMinutes = digits(zone, 4, 2);
    if (offsetHours < 0 || offsetMinutes < 0) return fail(parseError(text, "bad time zone offset"));
    if (offsetHours > 23 || offsetMinutes > 59) {
      return fail(parseError(text, "time zone offset out of range"));
    }
    offset = (offsetHours * 60 + offsetMinutes) * 60;
    if (zone[0] == '-') offset = -offset;
  } else if (zone.empty()) {
    return fail(parseError(text, "missing time zone offset"));
  } else {
    return fail(parseError(text, fmt::format("extra text {} after the seconds", quote(zone))));
  }

  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  const std::int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // Local time minus offset is UTC: 12:00+02:00 becomes 12:00 less 7200 seconds, 10:00Z.
  return Time(local - offset, nanos, offset);
}

Time::Fields Time::fields() const {
  const std::int64_t local = seconds_ + offset_;
  // Rounding down keeps the second of the day non-negative: local -1 is day -1, second 86399,
  // which is 1969-12-31 23:59:59.
  const std::int64_t days = floorDiv(local, kSecondsPerDay);
  const std::int64_t secondOfDay = local - days * kSecondsPerDay;
  const std::chrono::year_month_day date{
      std::chrono::sys_days(std::chrono::days(static_cast<std::int32_t>(days)))};
  return Fields{
      .year = static_cast<int>(date.year()),
      .month = static_cast<int>(static_cast<unsigned>(date.month())),
      .day = static_cast<int>(static_cast<unsigned>(date.day())),
      .hour = static_cast<int>(secondOfDay / 3600),
      .minute = static_cast<int>(secondOfDay / 60 % 60),
      .second = static_cast<int>(secondOfDay % 60),
      .nanosecond = nanos_,
  };
}

std::string Time::toRFC3339() const {
  const Fields f = fields();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", f.year, f.month, f.day, f.hour,
                                f.minute, f.second);
  if (nanos_ != 0) {
    // Padding to nine digits comes before trimming, so 50'000'000 gives "050000000" and then "05";
    // without the padding it would read as half a second.
    std::string fraction = fmt::format("{:09}", nanos_);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    // The sign is handled apart from the value, so -1800 prints as "-00:30"; dividing a negative
    // number would lose the sign of the zero hour.
    const int minutes = (offset_ < 0 ? -offset_ : offset_) / 60;
    out += fmt::format("{}{:02}:{:02}", offset_ < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

std::int64_t Time::unixNanos() const { return seconds_ * kNanosPerSecond + nanos_; }

Time Time::inLocal() const {
  const std::optional<int> offset = localOffsetSeconds(seconds_);
  // Falls back to UTC when the platform gives no offset.
  return offset ? withOffset(*offset) : inUTC();
}

Time Time::withOffset(int offsetSeconds) const { return Time(seconds_, nanos_, offsetSeconds); }

// Dropping the nanoseconds rounds down before 1970 as well, since they are never negative.
Time Time::truncateToSeconds() const { return Time(seconds_, 0, offset_); }

Time Time::operator+(Duration d) const {
  const std::int64_t total = d.count();
  // Quotient and remainder share the sign of the duration. Subtracting 1.8 s from a time at .75 s
  // adds -1 second and -800'000'000 ns; the sum of -50'000'000 ns makes fromUnix() borrow another
  // second, leaving .95.
  Time result = fromUnix(seconds_ + total / kNanosPerSecond, nanos_ + total % kNanosPerSecond);
  // fromUnix() returns offset zero, so the offset is put back.
  result.offset_ = offset_;
  return result;
}

Time::Duration Time::operator-(const Time& other) const {
  using Limits = std::numeric_limits<std::int64_t>;
  const std::int64_t seconds = seconds_ - other.seconds_;
  const std::int64_t nanos = nanos_ - other.nanos_;
  // Clamp spans that do not fit in 64-bit nanoseconds (about 292 years).
  if (seconds > Limits::max() / kNanosPerSecond - 1) return Duration(Limits::max());
  if (seconds < Limits::min() / kNanosPerSecond + 1) return Duration(Limits::min());
  return Duration(seconds * kNanosPerSecond + nanos);
}

}  // namespace base
