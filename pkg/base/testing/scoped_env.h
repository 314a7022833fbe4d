// ScopedEnv sets or unsets one environment variable for the lifetime of the
// object and restores the earlier state afterwards. For tests only: the
// environment is process-wide, so tests using it must not run in parallel
// threads that read the same variable.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace base::testing {

class ScopedEnv {
 public:
  // value nullopt unsets the variable.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace base::testing
