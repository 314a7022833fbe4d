// The machine's local time zone, per platform (time_local_unix.cpp,
// time_local_windows.cpp).
#pragma once

#include <cstdint>
#include <optional>

namespace base {

// The local zone's offset from UTC (seconds east) at the instant `unixSeconds`
// seconds after the Unix epoch; nullopt when the platform cannot tell.
std::optional<int> localOffsetSeconds(std::int64_t unixSeconds);

}  // namespace base
