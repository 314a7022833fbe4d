// The command-line tool's credentials file ("$HOME/.fernhollow/credentials.yml"):
// key pairs per profile, read only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/result.h"

namespace plinth::configurator {

// Which key pair of a profile to take. Values other than Global and Current
// behave as Auto.
enum class AccountScope : int {
  Auto = 0,     // "current" when present, else "global"
  Global = 1,   // "global" only
  Current = 2,  // "current" only
};

// One key pair: YAML "accessKeyID" and "secretAccessKey".
struct AccountCredentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
};

// A profile's entry: YAML "global" and "current", each optional.
struct ProfileCredentials {
  std::optional<AccountCredentials> Global;
  std::optional<AccountCredentials> Current;
};

struct CredentialsFile {
  // YAML "profiles": profile name to its entry; an entry written as a bare
  // key (null) is kept as an absent entry.
  std::map<std::string, std::optional<ProfileCredentials>> Profiles;

  // The pair `scope` chooses from the profile's entry; nullopt when the
  // profile has no entry or the chosen pair is absent.
  std::optional<AccountCredentials> Account(std::string_view profile, AccountScope scope) const;
};

// The default path, expanded when the file is loaded.
inline constexpr std::string_view kDefaultCredentialsFilePath = "$HOME/.fernhollow/credentials.yml";

// Loads the file at `path` after $NAME/${NAME} expansion. A file that does not
// exist gives an empty record and no error. Errors: "failed to read
// credentials file: <cause>", "failed to parse credentials file: <cause>";
// the texts never quote the file's content.
base::Result<CredentialsFile> LoadCredentialsFile(std::string_view path);

}  // namespace plinth::configurator
