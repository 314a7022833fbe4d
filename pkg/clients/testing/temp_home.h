// A throwaway HOME for tests of the command-line tool's files: a fresh
// directory, HOME pointing at it, and the FERNHOLLOW_* variables the
// configurator reads unset, all restored afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

namespace plinth::testing {

class TempHome {
 public:
  TempHome() {
    for (const char* name : {"FERNHOLLOW_ACCESS_KEY_ID", "FERNHOLLOW_SECRET_ACCESS_KEY", "FERNHOLLOW_REGION",
                             "FERNHOLLOW_PROFILE", "FERNHOLLOW_API_DOMAIN"}) {
      env_.push_back(std::make_unique<base::testing::ScopedEnv>(name, std::nullopt));
    }
    env_.push_back(std::make_unique<base::testing::ScopedEnv>("HOME", dir_.string()));
  }
  ~TempHome() {
    while (!env_.empty()) env_.pop_back();  // restore in reverse order
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Writes $HOME/.fernhollow/<name> (creating the folder).
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    auto path = dir_ / ".fernhollow" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path writeCredentials(const std::string& content) const { return write("credentials.yml", content); }
  std::filesystem::path writeSettings(const std::string& content) const { return write("settings.yml", content); }

  // Sets (or, with nullopt, unsets) a variable until the TempHome ends.
  void setEnv(const std::string& name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<base::testing::ScopedEnv>(name, std::move(value)));
  }

 private:
  base::testing::TempDir temp_;
  const std::filesystem::path& dir_ = temp_.path();
  std::vector<std::unique_ptr<base::testing::ScopedEnv>> env_;
};

}  // namespace plinth::testing
