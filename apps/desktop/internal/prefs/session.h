// Session: the preferences operations the page calls through the bridge
// (fernhollow/desktop/internal/prefs.Session.Status, .Diagnostics,
// .SetRegion, .SetProfile). None of them fails as a call: every problem
// travels inside the answer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "apps/desktop/internal/prefs/error_sources.h"
#include "apps/desktop/internal/prefs/report.h"

namespace desktop::prefs {

class Store;

// The identity in use now. JSON keys in order: "profile", "region",
// "refused".
struct Status {
  std::string Profile;
  std::string Region;
  // The service refused exactly this identity at the last client build.
  bool Refused = false;

  nlohmann::ordered_json toJSON() const;
  friend bool operator==(const Status&, const Status&) = default;
};

void to_json(nlohmann::ordered_json& out, const Status& status);

// The answer of every report-returning operation. JSON keys in order:
// "report", "error" (left out when empty).
struct Result {
  prefs::Report Report;
  // A save that did not happen, in words the user can act on.
  std::string Error;

  nlohmann::ordered_json toJSON() const;
  friend bool operator==(const Result&, const Result&) = default;
};

void to_json(nlohmann::ordered_json& out, const Result& result);

// Holds no lock of its own; calls may run on any thread and overlap.
class Session {
 public:
  // `store` may be null (a build without preferences); any of the error
  // sources may be absent.
  Session(std::shared_ptr<Store> store, Errors errors);

  // The identity the next request will sign with; reads no file beyond what
  // Store::Identity needs, so the page may poll it. Empty without a store.
  prefs::Status Status() const;
  // A fresh report. Without a store: an empty report and the error
  // "preferences are not available in this build".
  prefs::Result Diagnostics() const;
  // Saves the region (Store::SetRegion), then reports the state as it now
  // is; the save's error text goes into Result.Error.
  prefs::Result SetRegion(std::string_view region) const;
  // Saves the profile (Store::SetProfile), then reports; as SetRegion.
  prefs::Result SetProfile(std::string_view name) const;

 private:
  std::shared_ptr<Store> store_;
  Errors errors_;
};

}  // namespace desktop::prefs
