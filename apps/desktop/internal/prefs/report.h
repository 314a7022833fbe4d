// The diagnostics report: what the application sees about its identity and
// files, made to be copied into a support conversation. It carries paths,
// names, sizes, times and error texts, never a credential, a key id or
// anything read from inside a file.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "apps/desktop/internal/prefs/file_check.h"
#include "apps/desktop/internal/prefs/profile.h"
#include "apps/desktop/internal/prefs/region.h"

namespace desktop::prefs {

// JSON (toJSON) keys in this order; the keys marked "optional" are left out
// when empty: "appVersion", "os", "arch", "executable", "executableError"
// (optional), "translocated", "homeDir", "homeDirError" (optional),
// "homeEnv", "homeEnvSet", "homeAgrees", "profile", "profileSource",
// "profiles", "credentials", "settings", "preferences", "preferencesProblem"
// (optional), "preferencesLocationProblem" (optional), "region",
// "connectedRegion", "connectedProfile", "connectedRefused",
// "profileRegionProblem" (optional), "fleetError" (optional), "fleetErrorAt"
// (optional), "issuesError" (optional), "generatedAt".
struct Report {
  std::string AppVersion;       // the program's version as built
  std::string OS;               // "linux"
  std::string Arch;             // "amd64"
  std::string Executable;       // path of the running executable
  std::string ExecutableError;  // why that path could not be found
  bool Translocated = false;    // runs from a temporary read-only copy of itself
  std::string HomeDir;          // the system's home-directory lookup
  std::string HomeDirError;     // why that lookup failed
  std::string HomeEnv;          // the raw HOME variable
  bool HomeEnvSet = false;      // HOME is set, even to empty text
  bool HomeAgrees = false;      // lookup succeeded, HOME set, equal after lexical cleaning
  std::string Profile;          // the profile in use
  std::string ProfileSource;    // the label of its source
  ProfileResolution Profiles;
  FileCheck Credentials;        // "$HOME/.fernhollow/credentials.yml"
  FileCheck Settings;           // "$HOME/.fernhollow/settings.yml"
  FileCheck Preferences;        // the preferences file; path "not available" without one
  std::string PreferencesProblem;          // why the preferences file could not be used at start
  std::string PreferencesLocationProblem;  // why there is no place for it
  prefs::Resolution Region;                // the region decision for the profile in use
  std::string ConnectedRegion;             // identity of the last client built
  std::string ConnectedProfile;
  bool ConnectedRefused = false;           // the service refused that client
  std::string ProfileRegionProblem;        // why the settings file could not be read
  std::string FleetError;                  // the last machine-list failure, verbatim
  std::string FleetErrorAt;                // when, RFC 3339
  std::string IssuesError;                 // the last issue-feed failure, verbatim
  std::string GeneratedAt;                 // when the report was made, RFC 3339, local time

  nlohmann::ordered_json toJSON() const;
  friend bool operator==(const Report&, const Report&) = default;
};

void to_json(nlohmann::ordered_json& out, const Report& report);

}  // namespace desktop::prefs
