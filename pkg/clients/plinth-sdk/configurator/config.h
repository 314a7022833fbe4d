// Config: which credentials and region one service client signs with, filled
// by the client's options and then by LoadDefaults from the environment and
// the command-line tool's files. One Config lives for one client
// construction, on the constructing thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/error.h"
#include "pkg/clients/plinth-sdk/configurator/credentials_file.h"
#include "pkg/clients/plinth-sdk/configurator/signingv1/credentials.h"
#include "tamberly-runtime/client/option.h"

namespace plinth::configurator {

// The region used when neither an option, FERNHOLLOW_REGION nor the
// settings file gives one.
inline constexpr std::string_view kDefaultRegion = "us-east-2";

// True for a region name that may go into a host name: 1 to 63 lower-case
// ASCII letters, digits and hyphens, neither first nor last a hyphen
// ("us-east-2", "ljnyc").
bool IsRegionName(std::string_view region);

// No error for a region name; else `region "x.y#" from FERNHOLLOW_REGION is
// not a valid region`, naming where the value came from.
base::Error CheckRegion(std::string_view region, std::string_view source);

class Config : public tamberly::client::OptionTarget {
 public:
  // The key pair to sign with; absent means requests go unsigned.
  std::optional<signingv1::Credentials> Credentials;
  // Region to sign for and to put into the endpoint host; empty until resolved.
  std::string Region;
  // Where Region came from, for error texts: the option's source,
  // "FERNHOLLOW_REGION", "the settings file" or "the built-in default".
  std::string RegionSource;
  // Profile name given by the caller; empty means "resolve" (ResolveProfile).
  std::string Profile;
  // Which key pair of the profile to take.
  configurator::AccountScope AccountScope = configurator::AccountScope::Auto;
  // When set, credentials are never loaded from the environment or the file.
  bool Anonymous = false;
  // Empty means kDefaultCredentialsFilePath / kDefaultSettingsFilePath.
  std::string CredentialsFilePath;
  std::string SettingsFilePath;

  // Without credentials (and not anonymous): takes FERNHOLLOW_ACCESS_KEY_ID
  // and FERNHOLLOW_SECRET_ACCESS_KEY when both are non-empty. Then, without
  // a region: FERNHOLLOW_REGION when non-empty.
  void LoadFromEnv();

  // LoadFromEnv, then the credentials file (only while credentials are still
  // missing and not anonymous), then the settings file (only while the
  // region is still empty), then the default region "us-east-2". Returns
  // the first file error ("failed to read/parse ... file: <cause>"); a file
  // that is not needed is not read.
  base::Error LoadDefaults();

  // Credentials present with non-empty key ID and secret, and a region.
  bool IsComplete() const;
};

// `profile` when not empty, else FERNHOLLOW_PROFILE when not empty, else "default".
std::string ResolveProfile(std::string_view profile);

}  // namespace plinth::configurator
