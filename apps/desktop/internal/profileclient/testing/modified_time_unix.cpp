/*
 * Sets file times with utimensat, which takes nanoseconds directly, hence a unit of 1.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "apps/desktop/internal/profileclient/testing/modified_time.h"

namespace desktop::profileclient::testing {

bool setModifiedTime(const std::string& path, std::int64_t seconds, long nanos) {
  // The order utimensat expects: access time, then modification time.
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::int64_t fileTimeUnitNanos() { return 1; }

}  // namespace desktop::profileclient::testing
