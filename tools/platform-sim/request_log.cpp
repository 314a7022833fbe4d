/*
 * Keeps the latest requests in a vector that grows to its capacity and then overwrites its oldest
 * entry, under one mutex.
 */
#include "tools/platform-sim/request_log.h"

#include <nlohmann/json.hpp>

namespace platformsim {

void RequestLog::add(RequestRecord record) {
  std::lock_guard lock(mu_);
  if (records_.size() < capacity_) {
    records_.push_back(std::move(record));
    return;
  }
  // The buffer is full, so next_ is the oldest slot: with capacity 3, the fourth record replaces
  // slot 0.
  records_[next_] = std::move(record);
  next_ = (next_ + 1) % capacity_;
  wrapped_ = true;
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  records_.clear();
  next_ = 0;
  wrapped_ = false;
}

nlohmann::ordered_json RequestLog::toJSON() const {
  std::lock_guard lock(mu_);
  auto out = nlohmann::ordered_json::array();
  const std::size_t n = records_.size();
  for (std::size_t i = 0; i < n; ++i) {
    // After wrapping, reading starts at the oldest: n = 3 and next_ = 1 give slots 1, 2, 0.
    const RequestRecord& r = records_[wrapped_ ? (next_ + i) % n : i];
    nlohmann::ordered_json entry = {{"at", r.at},           {"host", r.host},       {"service", r.service},
                                    {"region", r.region},   {"resource", r.resource}, {"operation", r.operation},
                                    {"profile", r.profile}, {"verdict", r.verdict}, {"status", r.status}};
    if (!r.fault.empty()) entry["fault"] = r.fault;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace platformsim
