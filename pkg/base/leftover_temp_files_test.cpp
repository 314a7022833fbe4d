/*
 * Checks that the cleanup removes nothing and returns 0 when the folder part of the path is
 * missing or names a plain file.
 */
#include "pkg/base/leftover_temp_files.h"

#include <gtest/gtest.h>

#include "pkg/base/testing/temp_dir.h"

namespace base {
namespace {

TEST(LeftoverTempFilesTest, AFolderThatIsMissingOrNotAFolderRemovesNothing) {
  testing::TempDir dir;
  EXPECT_EQ(removeLeftoverTempFiles((dir.path() / "missing" / "preferences.json").string()), 0);
  dir.write("plain", "x");
  EXPECT_EQ(removeLeftoverTempFiles((dir.path() / "plain" / "preferences.json").string()), 0);
}

}  // namespace
}  // namespace base
