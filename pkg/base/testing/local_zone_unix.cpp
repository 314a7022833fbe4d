/*
 * Changes TZ, then calls tzset each time so the C library rereads it.
 */
#include <ctime>

#include "pkg/base/testing/local_zone.h"

namespace base::testing {

LocalZone::LocalZone(const std::string& zone) {
  tz_.emplace("TZ", zone);
  ::tzset();
}

LocalZone::~LocalZone() {
  tz_.reset();
  ::tzset();
}

}  // namespace base::testing
