// What the issue watcher last saw, as the page reads it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "apps/desktop/internal/issues/failure.h"
#include "apps/desktop/internal/issues/issue.h"

namespace desktop::issues {

struct Snapshot {
  // The issues of the last successful read, in feed order.
  std::vector<Issue> Issues;
  // Why the last read failed; absent after a successful read.
  std::optional<issues::Failure> Failure;
  // At least one read has finished, successfully or not.
  bool Polled = false;

  // {"issues": [...] (never null), "failure"?: {...}, "polled": bool}.
  nlohmann::ordered_json toJSON() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["issues"] = nlohmann::ordered_json::array();
    for (const Issue& issue : Issues) out["issues"].push_back(issue.toJSON());
    if (Failure) out["failure"] = Failure->toJSON();
    out["polled"] = Polled;
    return out;
  }

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

}  // namespace desktop::issues
