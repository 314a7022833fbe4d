// The access keys the simulator accepts, one pair per profile of its demo
// account, made fresh at every start, and the command-line tool's two files
// that hand them to clients.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/error.h"

namespace platformsim {

struct AccessKey {
  std::string profile;  // "default", "work": what the log shows instead of the key
  std::string region;   // the profile's region in settings.yml
  std::string keyId;
  std::string secret;
};

class KeyStore {
 public:
  // Random keys for the profiles "default" (us-east-2) and "work" (ljnyc).
  static KeyStore generate();
  // A store of given keys (tests).
  explicit KeyStore(std::vector<AccessKey> keys) : keys_(std::move(keys)) {}

  // The key with this identifier, or null.
  const AccessKey* find(std::string_view keyId) const;
  const std::vector<AccessKey>& keys() const { return keys_; }

 private:
  std::vector<AccessKey> keys_;
};

// Writes DIR/credentials.yml (mode 0600) and DIR/settings.yml in the
// command-line tool's format, each profile with its region.
base::Error writeCliFiles(const KeyStore& keys, const std::filesystem::path& dir);

}  // namespace platformsim
