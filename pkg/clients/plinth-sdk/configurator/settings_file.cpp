/*
 * Reads the YAML settings file into nested optional records and answers region and endpoint
 * questions from them. LoadSettingsFile passes readProfile as the per-profile callback, and
 * readProfile calls readService for each entry under "services". Readers fill a local record and
 * store it only on success, so an error never leaves a half-read profile or service behind. The
 * lookups turn an absent step into an empty string, so callers cannot tell a missing value from an
 * empty one.
 */
#include "pkg/clients/plinth-sdk/configurator/settings_file.h"

#include <algorithm>

#include "pkg/clients/plinth-sdk/configurator/yaml_file.h"

namespace plinth::configurator {

namespace {

constexpr std::string_view kSettingsWhat = "settings file";

base::Error readService(const YAML::Node& node, std::optional<ServiceSettings>& out) {
  if (node.IsNull()) return {};
  ServiceSettings service;
  auto err = forEachEntry(node, "a service entry", [&](const std::string& key, const YAML::Node& value) {
    // Spelled base::Error() because this lambda has no declared return type, and a plain {} gives
    // the compiler nothing to deduce from.
    if (key != "endpoint") return base::Error();
    return forEachEntry(value, "endpoint", [&](const std::string& field, const YAML::Node& v) -> base::Error {
      // A null url is passed over like an unknown field, which leaves Url unset and makes
      // EndpointOverride return "".
      if (field != "url" || v.IsNull()) return {};
      auto text = scalarText(v, "url");
      if (!text) return text.error();
      service.Endpoint.Url = std::move(*text);
      return {};
    });
  });
  if (err) return err;
  out = std::move(service);
  return {};
}

base::Error readProfile(const YAML::Node& node, std::optional<ProfileSettings>& out) {
  if (node.IsNull()) return {};
  ProfileSettings profile;
  auto err = forEachEntry(node, "a profile entry", [&](const std::string& key, const YAML::Node& value) -> base::Error {
    if (key == "region") {
      // "region:" with no value counts as absent; handled here so that the null never reaches
      // scalarText.
      if (value.IsNull()) return {};
      auto text = scalarText(value, "region");
      if (!text) return text.error();
      profile.Region = std::move(*text);
      return {};
    }
    if (key == "services") {
      return forEachEntry(value, "services", [&](const std::string& service, const YAML::Node& entry) {
        // The service name enters the map before its entry is read, so a bare service stays as a
        // key with no settings.
        return readService(entry, profile.Services[service]);
      });
    }
    return {};
  });
  if (err) return err;
  out = std::move(profile);
  return {};
}

}  // namespace

std::string SettingsFile::Region(std::string_view profile) const {
  auto it = Profiles.find(std::string(profile));
  if (it == Profiles.end() || !it->second || !it->second->Region) return {};
  return *it->second->Region;
}

std::vector<Profile> SettingsFile::ListProfiles() const {
  std::vector<Profile> out;
  out.reserve(Profiles.size());
  for (const auto& [name, entry] : Profiles) {
    // Groups as (entry && entry->Region) ? ... : ..., so Region is touched only when the entry
    // exists.
    out.push_back(Profile{name, entry && entry->Region ? *entry->Region : std::string()});
  }
  // Byte order, whatever the map's comparator: upper-case names first.
  std::sort(out.begin(), out.end(), [](const Profile& a, const Profile& b) {
    return std::string_view(a.Name).compare(b.Name) < 0;
  });
  return out;
}

std::string SettingsFile::EndpointOverride(std::string_view profile, std::string_view service) const {
  auto it = Profiles.find(std::string(profile));
  if (it == Profiles.end() || !it->second) return {};
  auto svc = it->second->Services.find(std::string(service));
  // The order of the tests matters: each one makes the next dereference valid.
  if (svc == it->second->Services.end() || !svc->second || !svc->second->Endpoint.Url) return {};
  return *svc->second->Endpoint.Url;
}

base::Result<SettingsFile> LoadSettingsFile(std::string_view path) {
  SettingsFile file;
  base::Error err = loadProfilesFile(path, kSettingsWhat, "the settings file",
                                     [&](const std::string& name, const YAML::Node& entry) {
                                       return readProfile(entry, file.Profiles[name]);
                                     });
  if (err) return base::fail(err);
  return file;
}

}  // namespace plinth::configurator
