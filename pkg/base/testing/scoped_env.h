// ScopedEnv sets or unsets one environment variable for the lifetime of the
// object and restores the earlier state afterwards (an empty value as empty).
// For tests only: the environment is process-wide, so tests using it must not
// run in parallel threads that read the same variable.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "pkg/base/env.h"

namespace base::testing {

class ScopedEnv {
 public:
  // value nullopt unsets the variable.
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), saved_(env::lookup(name_)) {
    apply(value);
  }
  ~ScopedEnv() { apply(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      env::set(name_, *value);
    } else {
      env::unset(name_);
    }
  }

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace base::testing
