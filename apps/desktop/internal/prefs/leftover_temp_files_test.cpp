// Temporary files left by a save that was killed are cleared at the next
// open; nothing else in the folder is.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "apps/desktop/internal/prefs/store.h"
#include "apps/desktop/internal/prefs/test_env.h"
#include "apps/desktop/internal/prefs/testing/platform_facts.h"
#include "pkg/base/log.h"

namespace desktop::prefs {
namespace {

using testing::TestEnv;

enum class Kind { File, Folder, Link };

// Sets the entry's modification time `ageSeconds` into the past.
void age(const std::filesystem::path& path, int ageSeconds) {
  ASSERT_TRUE(testing::setModifiedTime(path, ::time(nullptr) - ageSeconds)) << path;
}

TEST(LeftoverTempFilesTest, OnlyOldOwnTemporaryFilesAreRemovedAtOpen) {
  struct Entry {
    const char* name;
    Kind kind;
    int ageSeconds;
    bool otherOwner;  // needs the superuser to set up, and owners that count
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
  // Rows that cannot be made here are named with the reason and left out.
  std::vector<const Entry*> made;
  for (const Entry& e : entries) {
    const std::filesystem::path path = folder / e.name;
    if (e.otherOwner) {
      if (const std::string why = testing::otherOwnersUnavailable(); !why.empty()) {
        std::cout << "row " << e.name << " skipped: " << why << "\n";
        continue;
      }
    }
    if (e.kind == Kind::File) TestEnv::write(path, "{}\n");
    if (e.kind == Kind::Folder) std::filesystem::create_directory(path);
    if (e.kind == Kind::Link) {
      std::error_code error;
      std::filesystem::create_symlink(env.home() / "target", path, error);
      if (error) {
        std::cout << "row " << e.name << " skipped: no symbolic link could be made here: " << error.message() << "\n";
        continue;
      }
    }
    if (e.otherOwner) {
      ASSERT_TRUE(testing::giveToAnotherOwner(path)) << path;
    }
    age(path, e.ageSeconds);
    made.push_back(&e);
  }

  base::ScopedLogCapture log;
  auto store = Store::Open();
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"prefs: removed 2 temporary files left by an interrupted save"});
  for (const Entry* e : made) {
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder / e->name)), !e->removed) << e->name;
  }
  EXPECT_TRUE(std::filesystem::exists(env.preferencesPath()));
  EXPECT_TRUE(std::filesystem::exists(env.home() / "target")) << "a link's target is left alone";
}

}  // namespace
}  // namespace desktop::prefs
