// The last failure of the machine list, kept for the diagnostics report.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "pkg/base/time.h"

namespace desktop::fleet {

struct ListFailure {
  // Text of the last failed list; empty after a successful one.
  std::string Message;
  // When it was recorded; the zero time after a successful list.
  base::Time At;

  // {"message": text, "at": RFC 3339}.
  nlohmann::ordered_json toJSON() const {
    return nlohmann::ordered_json{{"message", Message}, {"at", At.toRFC3339()}};
  }

  friend bool operator==(const ListFailure&, const ListFailure&) = default;
};

}  // namespace desktop::fleet
