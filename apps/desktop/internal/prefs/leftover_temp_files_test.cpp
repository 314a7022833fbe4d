// Temporary files left by a save that was killed are cleared at the next
// open; nothing else in the folder is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "apps/desktop/internal/prefs/store.h"
#include "apps/desktop/internal/prefs/test_env.h"
#include "pkg/base/log.h"

namespace desktop::prefs {
namespace {

using testing::TestEnv;

enum class Kind { File, Folder, Link };

// Sets the entry's change time `ageSeconds` into the past.
void age(const std::filesystem::path& path, int ageSeconds) {
  const struct timespec when = {::time(nullptr) - ageSeconds, 0};
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(LeftoverTempFilesTest, OnlyOldOwnTemporaryFilesAreRemovedAtOpen) {
  struct Entry {
    const char* name;
    Kind kind;
    int ageSeconds;
    bool otherOwner;  // needs the superuser to set up
    bool removed;
  };
  const Entry entries[] = {
      {"preferences.json.a1B2c3", Kind::File, 120, false, true},
      {"preferences.json.ZZZZZZ", Kind::File, 3600, false, true},
      {"preferences.json.x9y8z7", Kind::File, 5, false, false},      // a save running now
      {"preferences.json.a1B2c", Kind::File, 120, false, false},     // five characters
      {"preferences.json.a1B2c3d", Kind::File, 120, false, false},   // seven
      {"preferences.json.a1-2c3", Kind::File, 120, false, false},    // not a letter or digit
      {"preferences.jsonXa1B2c3", Kind::File, 120, false, false},    // no dot
      {"settings.json.a1B2c3", Kind::File, 120, false, false},       // another file's
      {"preferences.json.folder", Kind::Folder, 120, false, false},
      {"preferences.json.linked", Kind::Link, 120, false, false},
      {"preferences.json.others", Kind::File, 120, true, false},     // another user's
  };
  TestEnv env;
  env.writePreferences("{}\n");
  const std::filesystem::path folder = env.preferencesFolder();
  TestEnv::write(env.home() / "target", "x");
  const bool root = ::geteuid() == 0;
  for (const Entry& e : entries) {
    if (e.otherOwner && !root) continue;
    const std::filesystem::path path = folder / e.name;
    if (e.kind == Kind::File) TestEnv::write(path, "{}\n");
    if (e.kind == Kind::Folder) std::filesystem::create_directory(path);
    if (e.kind == Kind::Link) std::filesystem::create_symlink(env.home() / "target", path);
    if (e.otherOwner) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    age(path, e.ageSeconds);
  }

  base::ScopedLogCapture log;
  auto store = Store::Open();
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"prefs: removed 2 temporary files left by an interrupted save"});
  for (const Entry& e : entries) {
    if (e.otherOwner && !root) continue;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder / e.name)), !e.removed) << e.name;
  }
  EXPECT_TRUE(std::filesystem::exists(env.preferencesPath()));
  EXPECT_TRUE(std::filesystem::exists(env.home() / "target")) << "a link's target is left alone";
}

}  // namespace
}  // namespace desktop::prefs
