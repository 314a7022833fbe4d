// Time: an instant with the UTC offset it was read or made with, and RFC 3339
// text in and out. The zero value is 0001-01-01T00:00:00Z.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace base {

class Time {
 public:
  using Duration = std::chrono::nanoseconds;

  // The calendar fields of a time in its own offset.
  struct Fields {
    int year;
    int month;   // 1-12
    int day;     // 1-31
    int hour;    // 0-23
    int minute;  // 0-59
    int second;  // 0-59
    int nanosecond;
  };

  // The zero time, 0001-01-01T00:00:00Z.
  Time() = default;

  // The current time in UTC.
  static Time now();
  // The instant `nanos` nanoseconds after 1970-01-01T00:00:00Z, in UTC.
  static Time fromUnixNanos(std::int64_t nanos);
  // The instant `seconds` + `nanos` after the Unix epoch, in UTC; nanos may be
  // any value and is carried into seconds.
  static Time fromUnix(std::int64_t seconds, std::int64_t nanos = 0);

  // Parses RFC 3339 date-time text: "2024-05-01T10:00:00Z",
  // "2024-05-01t10:00:00.25+02:00". The offset is kept; fractional seconds
  // have one to nine digits. Fails with "parsing time "<text>": <reason>".
  static Result<Time> parseRFC3339(std::string_view text);

  // RFC 3339 text in the time's own offset: "Z" for offset zero, else
  // "+HH:MM"/"-HH:MM"; fractional seconds only when non-zero, without
  // trailing zeros ("2024-05-01T10:00:00.25+02:00").
  std::string toRFC3339() const;

  bool isZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  // Nanoseconds since the Unix epoch; only meaningful for years 1678-2262.
  std::int64_t unixNanos() const;
  std::int64_t unixSeconds() const { return seconds_; }
  // The offset from UTC in seconds east of Greenwich.
  int offsetSeconds() const { return offset_; }
  Fields fields() const;

  // The same instant with offset zero.
  Time inUTC() const { return withOffset(0); }
  // The same instant in the machine's local time zone at that instant.
  Time inLocal() const;
  // The same instant with the given offset (seconds east of UTC).
  Time withOffset(int offsetSeconds) const;
  // This time rounded down to whole seconds.
  Time truncateToSeconds() const;

  Time operator+(Duration d) const;
  Time operator-(Duration d) const { return *this + (-d); }
  // The span between two instants, clamped to the range of Duration.
  Duration operator-(const Time& other) const;

  // Comparison is by instant; the offset is not part of it, so 10:00Z equals
  // 12:00+02:00.
  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  // Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
  static constexpr std::int64_t kZeroSeconds = -62135596800;

  Time(std::int64_t seconds, std::int32_t nanos, std::int32_t offset)
      : seconds_(seconds), nanos_(nanos), offset_(offset) {}

  std::int64_t seconds_ = kZeroSeconds;  // since the Unix epoch, UTC
  std::int32_t nanos_ = 0;               // 0 .. 999'999'999
  std::int32_t offset_ = 0;              // seconds east of UTC
};

}  // namespace base
