// Saving on Linux: the file's permission bits, and a folder that cannot be
// flushed after the rename.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "apps/desktop/internal/prefs/store.h"
#include "apps/desktop/internal/prefs/test_env.h"
#include "apps/desktop/internal/prefs/testing/isolated.h"
#include "pkg/base/log.h"

namespace desktop::prefs {
namespace {

using testing::TestEnv;

TEST(StoreSaveTest, PrivateFileInAnOpenFolder) {
  TestEnv env;
  const mode_t oldMask = ::umask(022);
  auto store = Store::Open();
  const base::Error err = store->SetProfile("work");
  ::umask(oldMask);
  ASSERT_FALSE(err) << err.message();

  struct stat file {}, folder {};
  ASSERT_EQ(::stat(env.preferencesPath().c_str(), &file), 0);
  ASSERT_EQ(::stat(env.preferencesFolder().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0755u);
  EXPECT_TRUE(env.strayFiles().empty());
}

// The user id the folder case runs as when the tests run as the superuser,
// whom folder permissions do not stop: the usual "nobody".
constexpr uid_t kUnprivileged = 65534;

// After the rename the save has happened: a folder that can be written and
// entered but not read (so it cannot be opened to flush the rename) costs
// one log line, and the success steps still run.
TEST(StoreSaveTest, AFolderThatCannotBeFlushedDoesNotFailTheSave) {
  struct Row {
    const char* name;
    std::function<base::Error(Store&)> save;
    std::string savedLine;
    std::string profile;
  };
  const Row rows[] = {
      {"region", [](Store& s) { return s.SetRegion("ljnyc"); }, "prefs: region preference for profile default saved as ljnyc", "default"},
      {"profile", [](Store& s) { return s.SetProfile("work"); }, "prefs: signing as profile work in region us-east-2", "work"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TestEnv env;
    env.writePreferences("{}\n");
    const bool root = ::geteuid() == 0;
    if (root) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(env.home())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), kUnprivileged, kUnprivileged), 0);
      }
      ASSERT_EQ(::chown(env.home().c_str(), kUnprivileged, kUnprivileged), 0);
    }
    ASSERT_EQ(::chmod(env.preferencesFolder().c_str(), 0333), 0);

    const auto [text, endedNormally, status] = testing::runIsolated([&r, root] {
      if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0)) {
        ::_exit(3);
      }
      auto store = Store::Open();
      base::ScopedLogCapture log;
      std::string out = r.save(*store).message() + "\n";
      out += store->Identity().Profile + "\n";
      for (const std::string& line : log.lines()) out += line + "\n";
      return out;
    });
    ::chmod(env.preferencesFolder().c_str(), 0755);
    ASSERT_TRUE(endedNormally) << status;

    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0], "") << "the save succeeded";
    EXPECT_EQ(lines[1], r.profile);
    const std::string folder = env.preferencesFolder().string();
    EXPECT_EQ(lines[2], "prefs: saved " + env.preferencesPath() + ", but its folder could not be flushed: open " +
                            folder + ": permission denied");
    EXPECT_EQ(lines[3], r.savedLine);
    EXPECT_NE(env.readPreferences().value_or("{}\n"), "{}\n") << "the new file is in place";
    EXPECT_TRUE(env.strayFiles().empty()) << ::testing::PrintToString(env.strayFiles());
  }
}

}  // namespace
}  // namespace desktop::prefs
