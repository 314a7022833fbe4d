/*
 * Reads and changes the process environment through the POSIX calls.
 */
#include <cstdlib>

#include "pkg/base/env.h"

namespace base::env {

std::optional<std::string> lookup(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // A null pointer means unset; an empty value is still returned.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The 1 makes setenv replace an existing value.
void set(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace base::env
