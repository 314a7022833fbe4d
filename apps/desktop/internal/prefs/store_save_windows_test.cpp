// Saving on Windows: what stands in for Linux's permission bits and folder
// flush, and another program holding the file open while a save replaces it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "apps/desktop/internal/prefs/store.h"
#include "apps/desktop/internal/prefs/test_env.h"
#include "pkg/base/log.h"

namespace desktop::prefs {
namespace {

using testing::TestEnv;

TEST(StoreSaveTest, PrivateFileInAnOpenFolder) {
  GTEST_SKIP() << "Windows keeps no permission bits: the file takes the access control list of the user's own "
                  "AppData folder";
}

TEST(StoreSaveTest, AFolderThatCannotBeFlushedDoesNotFailTheSave) {
  GTEST_SKIP() << "Windows writes the move itself through (MOVEFILE_WRITE_THROUGH) and flushes no folder after it";
}

// Windows refuses to move a file over one that is open, whatever the
// handle shares (only a rename with POSIX semantics would replace it): a save
// made while another program reads the file fails, and then changes nothing.
// Once the reader has closed it, the next save goes through.
TEST(StoreSaveTest, AnotherProgramHoldingTheFile) {
  struct Row {
    const char* name;
    std::optional<DWORD> share;  // nullopt: nobody holds it
    bool saved;
  };
  const Row rows[] = {
      {"held, sharing everything", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      {"held, sharing reading only", FILE_SHARE_READ, false},
      {"not held", std::nullopt, true},
  };
  const std::string old = "{\n  \"regions\": {\n    \"default\": \"us-west-2\"\n  }\n}\n";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestEnv env;
    env.writePreferences(old);
    auto store = Store::Open();
    HANDLE reader = INVALID_HANDLE_VALUE;
    if (r.share) {
      reader = ::CreateFileW(std::filesystem::path(env.preferencesPath()).c_str(), GENERIC_READ, *r.share, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    }
    base::ScopedLogCapture log;
    const base::Error err = store->SetRegion("ljnyc");
    if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
    if (r.saved) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(store->Region(), "ljnyc");
      EXPECT_EQ(env.readPreferences(), "{\n  \"regions\": {\n    \"default\": \"ljnyc\"\n  }\n}\n");
    } else {
      const std::string path = env.preferencesPath();
      const std::regex want("could not save " + std::regex_replace(path, std::regex(R"([.\\])"), R"(\$&)") +
                            ": rename .*\\.[A-Za-z0-9]{6} .*: permission denied");
      EXPECT_TRUE(std::regex_match(err.message(), want)) << err.message();
      EXPECT_EQ(store->Region(), "us-west-2") << "memory is unchanged";
      EXPECT_EQ(env.readPreferences(), old) << "the file is unchanged";
      EXPECT_TRUE(log.lines().empty()) << "save failures are not logged";
    }
    EXPECT_TRUE(env.strayFiles().empty()) << ::testing::PrintToString(env.strayFiles());
  }
}

}  // namespace
}  // namespace desktop::prefs
