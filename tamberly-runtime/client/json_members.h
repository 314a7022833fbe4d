// Helpers for records' JSON readers: type-checked reads of single members
// that report a JSONError instead of throwing. Meant for the .cpp files of
// records (it pulls in nlohmann/json.hpp).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/base/error.h"
#include "tamberly-runtime/client/struct.h"

namespace tamberly::client::json {

// "json: cannot read <got> into <type>.<key> (want <want>)".
base::Error kindError(std::string_view type, std::string_view key, std::string_view want,
                      const nlohmann::ordered_json& got);

// Null or an object is fine; anything else is a JSONError naming the type.
base::Error requireObject(const nlohmann::ordered_json& in, std::string_view type);

// Reads obj[key] into out when the member is present and not null; leaves
// out unchanged otherwise. A member of the wrong JSON kind (or an integer
// out of out's range) is a JSONError. obj must be an object.
template <class T>
base::Error readMember(const nlohmann::ordered_json& obj, std::string_view key, T& out,
                       std::string_view type) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  const auto& v = *it;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return kindError(type, key, "string", v);
    out = v.template get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return kindError(type, key, "boolean", v);
    out = v.template get<bool>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return kindError(type, key, "number", v);
    out = v.template get<T>();
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    if (v.is_number_unsigned()) {
      auto u = v.template get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return kindError(type, key, "integer in range", v);
      out = static_cast<T>(u);
    } else if (v.is_number_integer()) {
      auto i = v.template get<std::int64_t>();
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
        return kindError(type, key, "integer in range", v);
      out = static_cast<T>(i);
    } else {
      return kindError(type, key, "integer", v);
    }
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    if (!v.is_number_unsigned()) return kindError(type, key, "unsigned integer", v);
    auto u = v.template get<std::uint64_t>();
    if (u > std::numeric_limits<T>::max()) return kindError(type, key, "integer in range", v);
    out = static_cast<T>(u);
  } else {
    static_assert(sizeof(T) == 0, "readMember: unsupported member kind");
  }
  return {};
}

}  // namespace tamberly::client::json
