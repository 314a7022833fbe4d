#include "pkg/clients/plinth-sdk/configurator/config.h"

#include "pkg/base/env.h"
#include "pkg/clients/plinth-sdk/configurator/settings_file.h"

namespace plinth::configurator {

namespace {

std::string nonEmptyEnv(const char* name) { return base::env::get(name); }

}  // namespace

std::string ResolveProfile(std::string_view profile) {
  if (!profile.empty()) return std::string(profile);
  if (auto fromEnv = nonEmptyEnv("FERNHOLLOW_PROFILE"); !fromEnv.empty()) return fromEnv;
  return "default";
}

void Config::LoadFromEnv() {
  if (!Credentials && !Anonymous) {
    std::string keyID = nonEmptyEnv("FERNHOLLOW_ACCESS_KEY_ID");
    std::string secret = nonEmptyEnv("FERNHOLLOW_SECRET_ACCESS_KEY");
    if (!keyID.empty() && !secret.empty()) Credentials = signingv1::Credentials{std::move(keyID), std::move(secret)};
  }
  if (Region.empty()) Region = nonEmptyEnv("FERNHOLLOW_REGION");
}

base::Error Config::LoadDefaults() {
  LoadFromEnv();
  // The resolved name serves the lookups only; Profile keeps what the caller gave.
  const std::string profile = ResolveProfile(Profile);
  if (!Credentials && !Anonymous) {
    auto file = LoadCredentialsFile(CredentialsFilePath.empty() ? kDefaultCredentialsFilePath : CredentialsFilePath);
    if (!file) return file.error();
    if (auto account = file->Account(profile, AccountScope); account && !account->AccessKeyID.empty()) {
      Credentials = signingv1::Credentials{account->AccessKeyID, account->SecretAccessKey};
    }
  }
  if (Region.empty()) {
    auto file = LoadSettingsFile(SettingsFilePath.empty() ? kDefaultSettingsFilePath : SettingsFilePath);
    if (!file) return file.error();
    Region = file->Region(profile);
  }
  if (Region.empty()) Region = kDefaultRegion;
  return {};
}

bool Config::IsComplete() const {
  return Credentials && !Credentials->KeyID.empty() && !Credentials->Secret.empty() && !Region.empty();
}

}  // namespace plinth::configurator
