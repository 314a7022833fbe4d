#include "apps/desktop/internal/viewstate/store.h"

#include <string>
#include <utility>

namespace desktop::viewstate {

nlohmann::json Store::get() const {
  std::lock_guard lock(mu_);
  return state_;
}

base::Error Store::set(nlohmann::json state) {
  if (!state.is_object()) return base::newError("view state must be a JSON object, not {}", state.type_name());
  std::size_t size = 0;
  try {
    size = state.dump().size();
  } catch (const nlohmann::json::exception&) {
    // Only text that is not UTF-8 stops the writer; the page could not read it back.
    return base::newError("view state holds text that is not UTF-8");
  }
  if (size > kMaxStateBytes) {
    return base::newError("view state is {} bytes, more than the {} allowed", size, kMaxStateBytes);
  }
  std::lock_guard lock(mu_);
  state_ = std::move(state);
  return {};
}

void Store::openView(std::string_view view) {
  std::lock_guard lock(mu_);
  state_["view"] = std::string(view);
}

}  // namespace desktop::viewstate
