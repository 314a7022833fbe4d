// A throwaway user for the preference tests: HOME in a fresh folder, the
// configuration folder below it ($HOME/.config; on Windows AppData pointed at
// $HOME\AppData\Roaming), XDG_CONFIG_HOME and the FERNHOLLOW_* variables
// unset, all restored afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "apps/desktop/internal/prefs/testing/platform_facts.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::prefs::testing {

class TestEnv {
 public:
  TestEnv() {
    for (const char* name : {"XDG_CONFIG_HOME", "FERNHOLLOW_PROFILE", "FERNHOLLOW_REGION", "FERNHOLLOW_ACCESS_KEY_ID",
                             "FERNHOLLOW_SECRET_ACCESS_KEY"}) {
      set(name, std::nullopt);
    }
    set("HOME", home().string());
    set(configFolderVariables(home()));
  }
  ~TestEnv() {
    while (!env_.empty()) env_.pop_back();  // restore in reverse order
  }
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path preferencesFolder() const { return configFolderUnder(home()) / "Fernhollow"; }
  std::string preferencesPath() const { return (preferencesFolder() / "preferences.json").string(); }

  // Sets (nullopt: unsets) a variable until the TestEnv ends.
  void set(const std::string& name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<base::testing::ScopedEnv>(name, std::move(value)));
  }
  void set(const Variables& variables) {
    for (const auto& [name, value] : variables) set(name, value);
  }

  void writePreferences(const std::string& content) const { write(preferencesPath(), content); }
  void writeSettings(const std::string& content) const { write(cliFile("settings.yml"), content); }
  void writeCredentials(const std::string& content) const { write(cliFile("credentials.yml"), content); }
  std::string cliFile(const std::string& name) const { return (home() / ".fernhollow" / name).string(); }

  // The preferences file's content; nullopt when there is none.
  std::optional<std::string> readPreferences() const {
    std::ifstream in(preferencesPath(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Names in the preferences folder other than preferences.json.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(preferencesFolder(), ec)) {
      if (entry.path().filename() != "preferences.json") out.push_back(entry.path().filename().string());
    }
    return out;
  }

  static void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

 private:
  base::testing::TempDir dir_;
  std::vector<std::unique_ptr<base::testing::ScopedEnv>> env_;
};

}  // namespace desktop::prefs::testing
