/*
 * Builds the JSONError values for JSON of the wrong kind.
 */
#include "tamberly-runtime/client/json_members.h"

#include <fmt/format.h>

namespace tamberly::client::json {

// An out-of-range integer comes here too, and type_name() is just "number" for it, so the text
// reads "cannot read number into T.n (want integer in range)".
base::Error kindError(std::string_view type, std::string_view key, std::string_view want,
                      const nlohmann::ordered_json& got) {
  return base::Error::make<JSONError>(
      fmt::format("json: cannot read {} into {}.{} (want {})", got.type_name(), type, key, want));
}

base::Error requireObject(const nlohmann::ordered_json& in, std::string_view type) {
  if (in.is_null() || in.is_object()) return {};
  return base::Error::make<JSONError>(
      fmt::format("json: cannot read {} into {} (want object)", in.type_name(), type));
}

}  // namespace tamberly::client::json
