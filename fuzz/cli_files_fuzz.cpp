// The command-line tool's YAML files: the input is written as a file and read
// by both loaders, the credentials file's and the settings file's, then asked
// every question the app asks of them for each profile they name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/support/temp_dir.h"
#include "pkg/clients/plinth-sdk/configurator/credentials_file.h"
#include "pkg/clients/plinth-sdk/configurator/settings_file.h"

namespace {

using namespace plinth::configurator;

void askCredentials(const std::string& path) {
  auto file = LoadCredentialsFile(path);
  if (!file) {
    (void)file.error().message();
    return;
  }
  for (const auto& [name, entry] : file->Profiles) {
    for (auto scope : {AccountScope::Auto, AccountScope::Global, AccountScope::Current}) {
      auto account = file->Account(name, scope);
      // A profile without an entry has no key pair under any scope.
      if (!entry && account) std::abort();
    }
  }
  (void)file->Account("default", AccountScope::Auto);
}

void askSettings(const std::string& path) {
  auto file = LoadSettingsFile(path);
  if (!file) {
    (void)file.error().message();
    return;
  }
  const auto profiles = file->ListProfiles();
  // Every profile key is listed once, with the region Region() gives.
  if (profiles.size() != file->Profiles.size()) std::abort();
  for (const auto& profile : profiles) {
    if (file->Region(profile.Name) != profile.Region) std::abort();
    for (std::string_view service : {"marlet", "quillard"}) (void)file->EndpointOverride(profile.Name, service);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = (fuzzing::tempDir() / "profiles.yml").string();
  fuzzing::writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  askCredentials(path);
  askSettings(path);
  return 0;
}
