// The temporary names replaceFile gives: "<name>." and six letters or digits.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

inline constexpr std::size_t kTempSuffixLength = 6;

// Whether `entry` is such a name for the file `name`.
inline bool isTempFileName(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() + 1 + kTempSuffixLength) return false;
  if (!entry.starts_with(name) || entry[name.size()] != '.') return false;
  for (char c : entry.substr(name.size() + 1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace base
