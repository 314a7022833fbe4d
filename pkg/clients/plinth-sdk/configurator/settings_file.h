// The command-line tool's settings file ("$HOME/.fernhollow/settings.yml"):
// region and per-service endpoints per profile, read only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"

namespace plinth::configurator {

// YAML "url", optional.
struct EndpointConfig {
  std::optional<std::string> Url;
};

// YAML "endpoint".
struct ServiceSettings {
  EndpointConfig Endpoint;
};

// YAML "region" (optional) and "services" (service word to its settings).
struct ProfileSettings {
  std::optional<std::string> Region;
  std::map<std::string, std::optional<ServiceSettings>> Services;
};

// One listed profile: its key and its region ("" when absent).
struct Profile {
  std::string Name;
  std::string Region;
  bool operator==(const Profile&) const = default;
};

struct SettingsFile {
  // YAML "profiles": profile name to its entry; a bare key (null) is kept as
  // an absent entry, so it is still listed.
  std::map<std::string, std::optional<ProfileSettings>> Profiles;

  // The profile's region; "" when the entry or its region is absent.
  std::string Region(std::string_view profile) const;
  // Every profile key with its region, sorted by name in plain byte order.
  std::vector<Profile> ListProfiles() const;
  // services → service → endpoint → url of the profile; "" when any step is absent.
  std::string EndpointOverride(std::string_view profile, std::string_view service) const;
};

// The default path, expanded when the file is loaded.
inline constexpr std::string_view kDefaultSettingsFilePath = "$HOME/.fernhollow/settings.yml";

// Loads the file at `path` after $NAME/${NAME} expansion. A file that does not
// exist gives an empty record and no error. Errors: "failed to read settings
// file: <cause>", "failed to parse settings file: <cause>"; the texts never
// quote the file's content.
base::Result<SettingsFile> LoadSettingsFile(std::string_view path);

}  // namespace plinth::configurator
