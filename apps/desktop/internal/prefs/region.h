// The region decision: which region the application signs for, where it came
// from, and which candidates lost. Pure functions; no file, lock or
// environment is touched here.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/error.h"

namespace desktop::prefs {

// The region used when no other source gives one.
inline constexpr std::string_view kDefaultRegion = "us-east-2";

// Where the region in use came from: "preference", "environment", "profile"
// or "default".
struct Source {
  std::string Value;

  // "Set in Preferences", "FERNHOLLOW_REGION", "The fernhollow CLI profile",
  // "Built-in default"; "Unknown" for any other value.
  std::string Description() const;

  static const Source Preference;
  static const Source Environment;
  static const Source Profile;
  static const Source Default;

  friend bool operator==(const Source&, const Source&) = default;
};

// The region decision for one profile. JSON (toJSON), keys in this order,
// none left out: "region", "source", "sourceLabel", "preference", "env",
// "profile", "default", "profileName", "overridden" (a list, [] when none).
struct Resolution {
  std::string Region;                    // the region in use
  prefs::Source Source;                  // where it came from
  std::string SourceLabel;               // Source.Description()
  std::string Preference;                // saved in Preferences for the profile, trimmed
  std::string Env;                       // FERNHOLLOW_REGION, trimmed
  std::string Profile;                   // the profile's own region in the settings file, trimmed
  std::string Default;                   // always "us-east-2" once resolved
  std::string ProfileName;               // the profile all of the above belong to, as given
  std::vector<std::string> Overridden;   // labels of candidates that had a value and lost

  nlohmann::ordered_json toJSON() const;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

void to_json(nlohmann::ordered_json& out, const Resolution& resolution);

// Precedence: preference, FERNHOLLOW_REGION, the profile's own region, the
// built-in default. Candidates are trimmed; white space only counts as
// empty. Always gives a non-empty region. Pure.
Resolution ResolveRegion(std::string_view preference, std::string_view env, std::string_view profile,
                         std::string_view profileName);

// No error for a region of the accepted shape or for empty text (which
// clears a saved region), both after trimming. Errors, length checked first:
// "that region name is too long" (over 63 bytes), "a region looks like
// \"us-east-2\" or \"ljnyc\", using lowercase letters, digits and hyphens".
// Pure; any thread.
base::Error ValidateRegion(std::string_view region);

}  // namespace desktop::prefs
