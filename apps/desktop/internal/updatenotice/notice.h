// The staged update offered to the page.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace desktop::updatenotice {

// A staged update; written to the page as {"version": "..."}.
struct Notice {
  std::string Version;

  friend bool operator==(const Notice&, const Notice&) = default;
};

inline void to_json(nlohmann::json& out, const Notice& notice) {
  out = nlohmann::json{{"version", notice.Version}};
}
inline void to_json(nlohmann::ordered_json& out, const Notice& notice) {
  out = nlohmann::ordered_json{{"version", notice.Version}};
}

}  // namespace desktop::updatenotice
