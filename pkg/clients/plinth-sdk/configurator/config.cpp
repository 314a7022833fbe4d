/*
 * Fills a Config step by step, where each source is consulted only for what is still missing:
 * caller, environment, files, then the default region. Credentials and region are resolved
 * independently, so they may come from different sources. CheckRegion is separate, and
 * LoadDefaults does not call it.
 */
#include "pkg/clients/plinth-sdk/configurator/config.h"

#include "pkg/base/env.h"
#include "pkg/base/quote.h"
#include "pkg/clients/plinth-sdk/configurator/settings_file.h"

namespace plinth::configurator {

namespace {

// Callers take an empty result as "not given", so a variable set to nothing counts as unset.
std::string nonEmptyEnv(const char* name) { return base::env::get(name); }

}  // namespace

bool IsRegionName(std::string_view region) {
  if (region.empty() || region.size() > 63 || region.front() == '-' || region.back() == '-') return false;
  for (const char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

base::Error CheckRegion(std::string_view region, std::string_view source) {
  if (IsRegionName(region)) return {};
  return base::newError("region {} from {} is not a valid region", base::quote(region), source);
}

std::string ResolveProfile(std::string_view profile) {
  if (!profile.empty()) return std::string(profile);
  if (auto fromEnv = nonEmptyEnv("FERNHOLLOW_PROFILE"); !fromEnv.empty()) return fromEnv;
  return "default";
}

void Config::LoadFromEnv() {
  if (!Credentials && !Anonymous) {
    std::string keyID = nonEmptyEnv("FERNHOLLOW_ACCESS_KEY_ID");
    std::string secret = nonEmptyEnv("FERNHOLLOW_SECRET_ACCESS_KEY");
    // Half a pair is dropped whole, so a key ID from the environment is never joined with a secret
    // from the file.
    if (!keyID.empty() && !secret.empty()) Credentials = signingv1::Credentials{std::move(keyID), std::move(secret)};
  }
  if (Region.empty()) {
    Region = nonEmptyEnv("FERNHOLLOW_REGION");
    if (!Region.empty()) RegionSource = "FERNHOLLOW_REGION";
  }
}

base::Error Config::LoadDefaults() {
  LoadFromEnv();
  // The resolved name serves the lookups only; Profile keeps what the caller gave.
  const std::string profile = ResolveProfile(Profile);
  if (!Credentials && !Anonymous) {
    // Reached only without credentials, so a broken file does no harm when the environment
    // supplied the pair.
    auto file = LoadCredentialsFile(CredentialsFilePath.empty() ? kDefaultCredentialsFilePath : CredentialsFilePath);
    if (!file) return file.error();
    // An entry with a key ID but no secret is kept; IsComplete then reports false.
    if (auto account = file->Account(profile, AccountScope); account && !account->AccessKeyID.empty()) {
      Credentials = signingv1::Credentials{account->AccessKeyID, account->SecretAccessKey};
    }
  }
  if (Region.empty()) {
    auto file = LoadSettingsFile(SettingsFilePath.empty() ? kDefaultSettingsFilePath : SettingsFilePath);
    if (!file) return file.error();
    // Empty when the profile has no region, which leads on to the default below.
    Region = file->Region(profile);
    if (!Region.empty()) RegionSource = "the settings file";
  }
  if (Region.empty()) {
    Region = kDefaultRegion;
    RegionSource = "the built-in default";
  }
  return {};
}

bool Config::IsComplete() const {
  return Credentials && !Credentials->KeyID.empty() && !Credentials->Secret.empty() && !Region.empty();
}

}  // namespace plinth::configurator
