// LocalZone makes a named zone the machine's local time zone for the object's
// lifetime, where the platform lets a test do that: on Linux through TZ; on
// Windows the zone comes from the system's settings (Wine takes it from the
// Linux TZ it starts with), so only a zone the system already has can be used.
#pragma once

#include <optional>
#include <string>

#include "pkg/base/testing/scoped_env.h"

namespace base::testing {

class LocalZone {
 public:
  explicit LocalZone(const std::string& zone);
  ~LocalZone();
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

  // Empty when the zone is in effect, else why it is not.
  const std::string& unavailable() const { return unavailable_; }

 private:
  std::optional<ScopedEnv> tz_;
  std::string unavailable_;
};

}  // namespace base::testing
