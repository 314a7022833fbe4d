// Windows' own time-zone rules (the zone chosen in the system's settings,
// with the rules of the instant's year), not the C runtime's TZ variable.
#include <windows.h>

#include "pkg/base/time_local.h"

namespace base {
namespace {

// 100-nanosecond intervals from 1601-01-01 (FILETIME's epoch) to 1970-01-01.
constexpr std::int64_t kEpochDifference = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::int64_t ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

}  // namespace

std::optional<int> localOffsetSeconds(std::int64_t unixSeconds) {
  // FILETIME starts in 1601; SYSTEMTIME ends in 30827.
  if (unixSeconds < -kEpochDifference / kTicksPerSecond || unixSeconds > 910692730085) return std::nullopt;
  const std::uint64_t utcTicks = static_cast<std::uint64_t>(unixSeconds * kTicksPerSecond + kEpochDifference);
  const FILETIME utcFile{static_cast<DWORD>(utcTicks), static_cast<DWORD>(utcTicks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!::FileTimeToSystemTime(&utcFile, &utc)) return std::nullopt;
  // The zone's rules of that year (SystemTimeToTzSpecificLocalTimeEx would
  // do this in one call, but Wine has no such function).
  TIME_ZONE_INFORMATION zone{};
  if (!::GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone)) return std::nullopt;
  if (!::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) return std::nullopt;
  FILETIME localFile{};
  if (!::SystemTimeToFileTime(&local, &localFile)) return std::nullopt;
  return static_cast<int>((ticks(localFile) - static_cast<std::int64_t>(utcTicks)) / kTicksPerSecond);
}

}  // namespace base
