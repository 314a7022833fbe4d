/*
 * Checks Time through its public interface, mostly by parsing text, applying one operation and
 * comparing the RFC 3339 text that comes out. Tables hold the accepted and refused spellings with
 * their exact results, and single tests cover the zero value, arithmetic, comparison and the
 * clock. The local-zone test switches zones row by row and leaves out rows whose zone is
 * unavailable.
 */
#include "pkg/base/time.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pkg/base/testing/local_zone.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// A failed parse is recorded as a test failure but does not stop the test, which goes on with the
// zero time.
Time mustParse(std::string_view text) {
  auto parsed = Time::parseRFC3339(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().message();
  return parsed.value_or(Time());
}

// The output differs from the input where spellings are normalised: lower-case t and z, an offset
// of -00:00, and trailing zeros in the fraction. The seconds column is in UTC: 23:59:59+23:59 on
// 29 February is 00:00:59Z that day. Seconds round down, so 23:59:59.9 on the last day of 1969 is
// -1. The +01:00 row of year 1 lies 1800 seconds before the zero time.
TEST(TimeTest, RoundTripsKeepTheOffset) {
  const struct {
    std::string_view in;
    std::string_view out;
    std::int64_t unixSeconds;
  } cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", 1714557600},
      {"2024-05-01t10:00:00z", "2024-05-01T10:00:00Z", 1714557600},
      {"2024-05-01T12:00:00+02:00", "2024-05-01T12:00:00+02:00", 1714557600},
      {"2024-05-01T04:30:00-05:30", "2024-05-01T04:30:00-05:30", 1714557600},
      {"2024-05-01T10:00:00-00:00", "2024-05-01T10:00:00Z", 1714557600},
      {"2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00.5Z", 1714557600},
      {"2024-05-01T10:00:00.250Z", "2024-05-01T10:00:00.25Z", 1714557600},
      {"2024-05-01T10:00:00.000000000Z", "2024-05-01T10:00:00Z", 1714557600},
      {"2024-05-01T10:00:00.000000001+01:00", "2024-05-01T10:00:00.000000001+01:00", 1714554000},
      {"2024-05-01T10:00:00.123456789-07:00", "2024-05-01T10:00:00.123456789-07:00", 1714582800},
      {"2024-02-29T23:59:59+23:59", "2024-02-29T23:59:59+23:59", 1709164859},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.9Z", "1969-12-31T23:59:59.9Z", -1},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", -62135596800},
      {"0001-01-01T00:30:00+01:00", "0001-01-01T00:30:00+01:00", -62135598600},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", 253402300799},
  };
  for (const auto& c : cases) {
    const Time t = mustParse(c.in);
    EXPECT_EQ(t.toRFC3339(), c.out) << c.in;
    EXPECT_EQ(t.unixSeconds(), c.unixSeconds) << c.in;
  }
}

// The whole message is compared, so a row also fixes which check reports first. A zone such as
// "+0200" counts as extra text because only the six-character form with a colon is read as an
// offset, while "+02:0x" has that form and fails on its digits.
TEST(TimeTest, RejectsWhatIsNotRFC3339) {
  const struct {
    std::string_view in;
    std::string_view reason;
  } cases[] = {
      {"", "not an RFC 3339 date-time"},
      {"2024-05-01", "not an RFC 3339 date-time"},
      {"2024-05-01 10:00:00Z", "not an RFC 3339 date-time"},
      {"2024/05/01T10:00:00Z", "not an RFC 3339 date-time"},
      {"2024-5-01T10:00:00Z", "not an RFC 3339 date-time"},
      {"+2024-05-01T10:00:00Z", "not an RFC 3339 date-time"},
      {"2024-13-01T10:00:00Z", "month out of range"},
      {"2024-00-01T10:00:00Z", "month out of range"},
      {"2023-02-29T10:00:00Z", "day out of range"},
      {"2024-04-31T10:00:00Z", "day out of range"},
      {"2024-05-00T10:00:00Z", "day out of range"},
      {"2024-05-01T24:00:00Z", "hour out of range"},
      {"2024-05-01T10:60:00Z", "minute out of range"},
      {"2024-05-01T10:00:60Z", "second out of range"},
      {"2024-05-01T10:00:00", "missing time zone offset"},
      {"2024-05-01T10:00:00.Z", "missing digits after the decimal point"},
      {"2024-05-01T10:00:00.1234567891Z", "more than nine digits of fractional seconds"},
      {"2024-05-01T10:00:00+0200", R"(extra text "+0200" after the seconds)"},
      {"2024-05-01T10:00:00+2:00", R"(extra text "+2:00" after the seconds)"},
      {"2024-05-01T10:00:00+02:0x", "bad time zone offset"},
      {"2024-05-01T10:00:00+24:00", "time zone offset out of range"},
      {"2024-05-01T10:00:00Z ", R"(extra text "Z " after the seconds)"},
      {"2024-05-01T10:00:00UTC", R"(extra text "UTC" after the seconds)"},
  };
  for (const auto& c : cases) {
    auto parsed = Time::parseRFC3339(c.in);
    // ASSERT rather than EXPECT, because the next line reads the error, which a successful parse
    // does not have.
    ASSERT_FALSE(parsed) << c.in;
    EXPECT_EQ(parsed.error().message(), "parsing time \"" + std::string(c.in) + "\": " + std::string(c.reason));
  }
}

TEST(TimeTest, ZeroValueIsYearOne) {
  const Time zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.toRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(mustParse("0001-01-01T00:00:00Z").isZero());
  // 02:00 at +02:00 is midnight UTC, so isZero() holds although the offset is not zero.
  EXPECT_TRUE(mustParse("0001-01-01T02:00:00+02:00").isZero());
  EXPECT_FALSE(Time::fromUnixNanos(0).isZero());
  EXPECT_FALSE((zero + 1ns).isZero());
}

TEST(TimeTest, UnixNanosBothWays) {
  EXPECT_EQ(mustParse("2024-05-01T10:00:00.5Z").unixNanos(), 1714557600'500000000);
  EXPECT_EQ(Time::fromUnixNanos(1714557600'500000000).toRFC3339(), "2024-05-01T10:00:00.5Z");
  // One nanosecond before the epoch is stored as second -1 with 999'999'999 nanoseconds, and the
  // next check turns it back into -1.
  EXPECT_EQ(Time::fromUnixNanos(-1).toRFC3339(), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(Time::fromUnixNanos(-1).unixNanos(), -1);
  EXPECT_EQ(Time::fromUnix(10, -1).toRFC3339(), "1970-01-01T00:00:09.999999999Z");
}

TEST(TimeTest, ComparesInstantsWhateverTheOffset) {
  const Time utc = mustParse("2024-05-01T10:00:00Z");
  const Time plusTwo = mustParse("2024-05-01T12:00:00+02:00");
  EXPECT_EQ(utc, plusTwo);
  EXPECT_EQ(plusTwo.inUTC().toRFC3339(), "2024-05-01T10:00:00Z");
  EXPECT_EQ(utc.withOffset(-3 * 3600).toRFC3339(), "2024-05-01T07:00:00-03:00");
  EXPECT_LT(utc, mustParse("2024-05-01T10:00:00.000000001Z"));
  // 11:59:59+02:00 is 09:59:59Z, so it is earlier although its clock reading is later.
  EXPECT_GT(utc, mustParse("2024-05-01T11:59:59+02:00"));
}

TEST(TimeTest, ArithmeticCarriesAcrossSecondsAndKeepsTheOffset) {
  const Time t = mustParse("2024-05-01T23:59:59.75+02:00");
  // .75 s plus .5 s carries into the next second and here into the next day, counted in the +02:00
  // offset.
  EXPECT_EQ((t + 500ms).toRFC3339(), "2024-05-02T00:00:00.25+02:00");
  // Borrows across a second: 59.75 less 1.8 is 57.95.
  EXPECT_EQ((t - 1800ms).toRFC3339(), "2024-05-01T23:59:57.95+02:00");
  EXPECT_EQ((t + 500ms) - t, 500ms);
  EXPECT_EQ(t - (t + 90s), -90s);
  EXPECT_EQ(t.truncateToSeconds().toRFC3339(), "2024-05-01T23:59:59+02:00");
  // Spans beyond 292 years clamp instead of wrapping around.
  EXPECT_EQ(mustParse("9999-01-01T00:00:00Z") - Time(), Time::Duration::max());
}

// The instant is 02:11:12.5 in UTC, so an hour of 0 shows that the offset was applied.
TEST(TimeTest, FieldsAreInTheTimesOwnOffset) {
  const Time::Fields f = mustParse("2024-05-01T00:11:12.5-02:00").fields();
  EXPECT_EQ(f.year, 2024);
  EXPECT_EQ(f.month, 5);
  EXPECT_EQ(f.day, 1);
  EXPECT_EQ(f.hour, 0);
  EXPECT_EQ(f.minute, 11);
  EXPECT_EQ(f.second, 12);
  EXPECT_EQ(f.nanosecond, 500000000);
}

TEST(TimeTest, NowIsUtcAndCurrent) {
  const Time before = Time::fromUnixNanos(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  const Time now = Time::now();
  EXPECT_EQ(now.offsetSeconds(), 0);
  // Both readings come from the system clock, so setting it back between them would fail this
  // check.
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 1s);
}

// In a POSIX zone string the offset counts westward, so "XST-05:30" lies east of UTC. Berlin has a
// row in winter, one in summer and two around the change of 2024: at 00:59:59Z the clock shows
// 01:59:59, and one second later 03:00:00. An implementation using today's offset for every
// instant would fail some of them.
TEST(TimeTest, InLocalUsesTheZoneOffsetAtThatInstant) {
  const struct {
    std::string zone;
    std::string_view utc;
    std::string_view local;
  } cases[] = {
      {"XST-05:30", "2024-05-01T10:00:00Z", "2024-05-01T15:30:00+05:30"},  // five and a half hours east of UTC
      {"Europe/Berlin", "2024-01-15T10:00:00Z", "2024-01-15T11:00:00+01:00"},
      {"Europe/Berlin", "2024-07-15T10:00:00Z", "2024-07-15T12:00:00+02:00"},
      {"Europe/Berlin", "2024-03-31T00:59:59Z", "2024-03-31T01:59:59+01:00"},  // the second before summer time
      {"Europe/Berlin", "2024-03-31T01:00:00Z", "2024-03-31T03:00:00+02:00"},
  };
  std::string skipped;
  for (const auto& c : cases) {
    testing::LocalZone zone(c.zone);
    if (!zone.unavailable().empty()) {
      skipped += fmt::format("\n  {} in {}: {}", c.utc, c.zone, zone.unavailable());
      continue;
    }
    EXPECT_EQ(mustParse(c.utc).inLocal().toRFC3339(), c.local) << c.zone;
  }
  // Skipping waits until the loop is done, so the available rows are still checked, and a failure
  // among them still fails the test.
  if (!skipped.empty()) GTEST_SKIP() << "rows skipped:" << skipped;
}

}  // namespace
}  // namespace base
