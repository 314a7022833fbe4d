// An idle hold placed on a machine, as the service answered it.
#pragma once

#include <nlohmann/json.hpp>

#include "pkg/base/time.h"

namespace desktop::fleet {

struct PlacedHold {
  base::Time PlacedAt;
  base::Time Until;

  // {"placedAt": RFC 3339, "until": RFC 3339}.
  nlohmann::ordered_json toJSON() const {
    return nlohmann::ordered_json{{"placedAt", PlacedAt.toRFC3339()}, {"until", Until.toRFC3339()}};
  }

  friend bool operator==(const PlacedHold&, const PlacedHold&) = default;
};

}  // namespace desktop::fleet
