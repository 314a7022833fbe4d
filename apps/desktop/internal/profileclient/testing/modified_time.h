// Setting a file's modification time for the stamp's tests, per platform
// (modified_time_unix.cpp, modified_time_windows.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace desktop::profileclient::testing {

// Sets the file's modification (and access) time; false when that failed.
bool setModifiedTime(const std::string& path, std::int64_t seconds, long nanos);
// The unit, in nanoseconds, the platform's file times are kept in.
std::int64_t fileTimeUnitNanos();

}  // namespace desktop::profileclient::testing
