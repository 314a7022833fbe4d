/*
 * Writes a filled-in Report as one JSON object, nesting the profile, file and region parts through
 * their own toJSON methods. It gathers nothing itself: each value is copied from a field as it
 * stands. Statement order is key order, so a new field belongs at the place where readers should
 * see it.
 */
#include "apps/desktop/internal/prefs/report.h"

#include <nlohmann/json.hpp>

namespace desktop::prefs {

namespace {

// Leaves the key out when the text is empty, so a problem key appears only if there is something
// to tell. Plain fields such as "homeEnv" are written even when empty.
void putOptional(nlohmann::ordered_json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

}  // namespace

nlohmann::ordered_json Report::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["appVersion"] = AppVersion;
  out["os"] = OS;
  out["arch"] = Arch;
  out["executable"] = Executable;
  putOptional(out, "executableError", ExecutableError);
  out["translocated"] = Translocated;
  out["homeDir"] = HomeDir;
  putOptional(out, "homeDirError", HomeDirError);
  out["homeEnv"] = HomeEnv;
  out["homeEnvSet"] = HomeEnvSet;
  out["homeAgrees"] = HomeAgrees;
  out["profile"] = Profile;
  out["profileSource"] = ProfileSource;
  out["profiles"] = Profiles.toJSON();
  out["credentials"] = Credentials.toJSON();
  out["settings"] = Settings.toJSON();
  out["preferences"] = Preferences.toJSON();
  putOptional(out, "preferencesProblem", PreferencesProblem);
  putOptional(out, "preferencesLocationProblem", PreferencesLocationProblem);
  out["region"] = Region.toJSON();
  out["connectedRegion"] = ConnectedRegion;
  out["connectedProfile"] = ConnectedProfile;
  out["connectedRefused"] = ConnectedRefused;
  putOptional(out, "profileRegionProblem", ProfileRegionProblem);
  putOptional(out, "fleetError", FleetError);
  putOptional(out, "fleetErrorAt", FleetErrorAt);
  putOptional(out, "issuesError", IssuesError);
  out["generatedAt"] = GeneratedAt;
  return out;
}

void to_json(nlohmann::ordered_json& out, const Report& report) { out = report.toJSON(); }

}  // namespace desktop::prefs
