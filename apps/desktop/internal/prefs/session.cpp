/*
 * Turns store operations into answers the page can show, with errors carried as text inside the
 * answer. A save is followed by a fresh diagnosis whether or not it worked, so the report
 * describes the state after the attempt. Without a store, the methods answer at once and ask no
 * error source.
 */
#include "apps/desktop/internal/prefs/session.h"

#include <nlohmann/json.hpp>

#include "apps/desktop/internal/prefs/store.h"

namespace desktop::prefs {

namespace {

constexpr const char* kNotAvailable = "preferences are not available in this build";

}  // namespace

nlohmann::ordered_json Status::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["profile"] = Profile;
  out["region"] = Region;
  out["refused"] = Refused;
  return out;
}

// Found by argument-dependent lookup, which lets nlohmann convert a Status to JSON implicitly.
void to_json(nlohmann::ordered_json& out, const Status& status) { out = status.toJSON(); }

nlohmann::ordered_json Result::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["report"] = Report.toJSON();
  if (!Error.empty()) out["error"] = Error;
  return out;
}

void to_json(nlohmann::ordered_json& out, const Result& result) { out = result.toJSON(); }

Session::Session(std::shared_ptr<Store> store, Errors errors) : store_(std::move(store)), errors_(std::move(errors)) {}

prefs::Status Session::Status() const {
  if (!store_) return {};
  const profileclient::Identity identity = store_->Identity();
  // Status starts with the profile, Identity with the region. Both are strings, so swapping them
  // would still compile.
  prefs::Status status{identity.Profile, identity.Region, false};
  if (errors_.Signing) {
    const profileclient::Attempt attempt = errors_.Signing();
    // A refusal of another identity, such as the one used before a profile switch, does not count.
    status.Refused = attempt.Made && attempt.Refused && attempt.Identity == identity;
  }
  return status;
}

prefs::Result Session::Diagnostics() const {
  if (!store_) return {{}, kNotAvailable};
  return {store_->Diagnose(errors_), ""};
}

prefs::Result Session::SetRegion(std::string_view region) const {
  if (!store_) return {{}, kNotAvailable};
  const base::Error err = store_->SetRegion(region);
  return {store_->Diagnose(errors_), err.message()};
}

prefs::Result Session::SetProfile(std::string_view name) const {
  if (!store_) return {{}, kNotAvailable};
  const base::Error err = store_->SetProfile(name);
  return {store_->Diagnose(errors_), err.message()};
}

}  // namespace desktop::prefs
