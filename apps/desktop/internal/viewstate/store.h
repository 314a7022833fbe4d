// What the window showed when it was last seen: the open view, the selected
// machine and scroll positions, as the page wrote them. The page reads it
// back when it loads, so a window made afresh looks like the one closed.
// Kept in memory only: a new run of the program starts with the machines.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <mutex>
#include <string_view>

#include "pkg/base/error.h"

namespace desktop::viewstate {

// The largest state set() accepts, in bytes of compact JSON.
inline constexpr std::size_t kMaxStateBytes = 16 * 1024;

// One per program. Every method may be called from any thread.
class Store {
 public:
  // The state last set, with any view opened since; {} at first.
  nlohmann::json get() const;

  // Replaces the state. It must be a JSON object of at most kMaxStateBytes
  // once written compactly; otherwise the error says why and the state held
  // stays as it was.
  base::Error set(nlohmann::json state);

  // Sets the "view" key and keeps the rest, so that a page loaded next opens
  // that view ("preferences" when the tray asks for Preferences).
  void openView(std::string_view view);

 private:
  mutable std::mutex mu_;
  nlohmann::json state_ = nlohmann::json::object();
};

}  // namespace desktop::viewstate
