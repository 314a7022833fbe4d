#include "apps/desktop/internal/viewstate/shown.h"

#include <utility>

namespace desktop::viewstate {

void Shown::listed(std::vector<fleet::Machine> machines, const base::Time& at) {
  auto list = std::make_shared<const std::vector<fleet::Machine>>(std::move(machines));
  std::lock_guard lock(mu_);
  // The list before goes when the lock is let go, not inside it.
  std::swap(machines_, list);
  readAt_ = at;
  error_.clear();
}

template <class T, class V>
void Shown::record(T& field, V value) {
  std::lock_guard lock(mu_);
  field = std::move(value);
}

void Shown::listFailed(std::string error) { record(error_, std::move(error)); }

void Shown::issues(nlohmann::ordered_json snapshot) { record(issues_, std::move(snapshot)); }

void Shown::update(nlohmann::ordered_json notice) { record(update_, std::move(notice)); }

void Shown::status(nlohmann::ordered_json status) { record(status_, std::move(status)); }

nlohmann::ordered_json Shown::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  std::shared_ptr<const std::vector<fleet::Machine>> machines;
  {
    std::lock_guard lock(mu_);
    machines = machines_;
    if (machines) out["machinesReadAt"] = readAt_.toRFC3339();
    if (!error_.empty()) out["machinesError"] = error_;
    if (issues_) out["issues"] = *issues_;
    if (update_) out["update"] = *update_;
    if (status_) out["status"] = *status_;
  }
  if (!machines) return out;
  // A large fleet's list is built outside the lock: a poll answering
  // meanwhile is not held up.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const fleet::Machine& machine : *machines) list.push_back(machine.toJSON());
  out["machines"] = std::move(list);
  return out;
}

}  // namespace desktop::viewstate
