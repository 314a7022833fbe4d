#include "apps/desktop/internal/viewstate/store.h"

#include <string>
#include <utility>

#include "pkg/base/json_nesting.h"

namespace desktop::viewstate {

namespace {

// Whether no array or object in `value` sits more than `levels` deep; it
// looks no deeper than that, so its own recursion is bounded.
bool nestsWithin(const nlohmann::json& value, std::size_t levels) {
  if (!value.is_structured()) return true;
  if (levels == 0) return false;
  for (const auto& item : value) {
    if (!nestsWithin(item, levels - 1)) return false;
  }
  return true;
}

}  // namespace

nlohmann::json Store::get() const {
  std::lock_guard lock(mu_);
  return state_;
}

base::Error Store::set(nlohmann::json state) {
  if (!state.is_object()) return base::newError("view state must be a JSON object, not {}", state.type_name());
  // Every page load writes the state out again, which recurses per level.
  if (!nestsWithin(state, base::kMaxJsonNesting)) {
    return base::newError("view state nests deeper than {} levels", base::kMaxJsonNesting);
  }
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
