// The profile decision: which profile of the command-line tool the
// application signs as, where it came from, which candidates lost, and the
// list the profile switcher offers. Pure functions.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/error.h"
#include "pkg/clients/plinth-sdk/configurator/settings_file.h"

namespace desktop::prefs {

// The profile used when no other source gives one.
inline constexpr std::string_view kDefaultProfile = "default";

// Where the profile in use came from: "preference", "environment" or
// "default".
struct ProfileSource {
  std::string Value;

  // "Set in Preferences", "FERNHOLLOW_PROFILE", "Built-in default";
  // "Unknown" for any other value.
  std::string Description() const;

  static const ProfileSource Preference;
  static const ProfileSource Environment;
  static const ProfileSource Default;

  friend bool operator==(const ProfileSource&, const ProfileSource&) = default;
};

// One entry the profile switcher can offer. JSON keys in order: "name",
// "region", "configured".
struct ProfileInfo {
  std::string Name;
  std::string Region;       // the profile's own region in the settings file; "" when none
  bool Configured = false;  // the settings file lists it

  nlohmann::ordered_json toJSON() const;
  friend bool operator==(const ProfileInfo&, const ProfileInfo&) = default;
};

void to_json(nlohmann::ordered_json& out, const ProfileInfo& info);

// The profile decision. JSON keys in this order, none left out: "name",
// "source", "sourceLabel", "preference", "env", "default", "available" (list
// of ProfileInfo), "overridden" (a list, [] when none).
struct ProfileResolution {
  std::string Name;                       // the profile in use
  prefs::ProfileSource Source;
  std::string SourceLabel;                // Source.Description()
  std::string Preference;                 // saved in Preferences, trimmed
  std::string Env;                        // FERNHOLLOW_PROFILE, trimmed
  std::string Default;                    // always "default" once resolved
  std::vector<ProfileInfo> Available;     // never empty once resolved
  std::vector<std::string> Overridden;

  nlohmann::ordered_json toJSON() const;
  friend bool operator==(const ProfileResolution&, const ProfileResolution&) = default;
};

void to_json(nlohmann::ordered_json& out, const ProfileResolution& resolution);

// Precedence: the profile saved in Preferences, FERNHOLLOW_PROFILE, "default"
// (candidates trimmed). `configured` is the settings file's profile list.
// Pure.
ProfileResolution ResolveProfile(std::string_view preference, std::string_view env,
                                 const std::vector<plinth::configurator::Profile>& configured);

// The name ResolveProfile would choose, without building the rest. Pure.
std::string resolveProfileName(std::string_view preference, std::string_view env);

// The configured profiles under their trimmed names (blank names left out, a
// later duplicate replacing an earlier one), plus "default" and `active`
// when not listed (configured false), sorted by name in byte order. Pure.
std::vector<ProfileInfo> availableProfiles(const std::vector<plinth::configurator::Profile>& configured,
                                           std::string_view active);

// No error for a name of the accepted shape or for empty text (which clears
// the saved profile), both after trimming. Errors, length checked first:
// "that profile name is too long" (over 128 bytes), "a profile name looks
// like \"default\", using letters, digits, hyphens, dots and underscores".
// Pure; any thread.
base::Error ValidateProfile(std::string_view name);

}  // namespace desktop::prefs
