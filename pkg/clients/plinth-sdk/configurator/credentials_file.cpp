/*
 * Reads the YAML credentials file into a map from profile name to optional key pairs, and picks
 * one pair from it on request. LoadCredentialsFile gives loadProfilesFile a callback that runs
 * readProfile on an entry, and readProfile hands "global" and "current" to readAccount. Both
 * readers fill a local value and store it only when every entry was read, so an error leaves the
 * target unset and travels up to the caller.
 */
#include "pkg/clients/plinth-sdk/configurator/credentials_file.h"

#include "pkg/clients/plinth-sdk/configurator/yaml_file.h"

namespace plinth::configurator {

namespace {

constexpr std::string_view kCredentialsWhat = "credentials file";

base::Error readAccount(const YAML::Node& node, std::optional<AccountCredentials>& out) {
  // A bare "global:" leaves `out` unset, so it counts as absent rather than as a pair of empty
  // strings.
  if (!node.IsDefined() || node.IsNull()) return {};
  AccountCredentials account;
  auto err = forEachEntry(node, "a key pair", [&](const std::string& key, const YAML::Node& value) -> base::Error {
    std::string* target = key == "accessKeyID"       ? &account.AccessKeyID
                          : key == "secretAccessKey" ? &account.SecretAccessKey
                                                     : nullptr;
    // Unknown keys are skipped before scalarText sees their value, so they may hold a list or a
    // map.
    if (target == nullptr) return {};
    auto text = scalarText(value, key);
    if (!text) return text.error();
    *target = std::move(*text);
    return {};
  });
  if (err) return err;
  out = std::move(account);
  return {};
}

base::Error readProfile(const YAML::Node& node, std::optional<ProfileCredentials>& out) {
  if (node.IsNull()) return {};
  ProfileCredentials profile;
  auto err = forEachEntry(node, "a profile entry", [&](const std::string& key, const YAML::Node& value) -> base::Error {
    if (key == "global") return readAccount(value, profile.Global);
    if (key == "current") return readAccount(value, profile.Current);
    return {};
  });
  if (err) return err;
  out = std::move(profile);
  return {};
}

}  // namespace

std::optional<AccountCredentials> CredentialsFile::Account(std::string_view profile, AccountScope scope) const {
  auto it = Profiles.find(std::string(profile));
  if (it == Profiles.end() || !it->second) return std::nullopt;
  const ProfileCredentials& entry = *it->second;
  switch (scope) {
    case AccountScope::Global: return entry.Global;
    case AccountScope::Current: return entry.Current;
    // Presence decides, not content: a "current" pair with just one key filled still wins over a
    // complete "global".
    default: return entry.Current ? entry.Current : entry.Global;
  }
}

base::Result<CredentialsFile> LoadCredentialsFile(std::string_view path) {
  CredentialsFile file;
  base::Error err = loadProfilesFile(path, kCredentialsWhat, "the credentials file",
                                     [&](const std::string& name, const YAML::Node& entry) {
                                       // operator[] adds the name before readProfile runs, which
                                       // is how a null entry still leaves its key in the map.
                                       return readProfile(entry, file.Profiles[name]);
                                     });
  if (err) return base::fail(err);
  return file;
}

}  // namespace plinth::configurator
