#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "pkg/base/replace_file.h"
#include "pkg/base/testing/temp_dir.h"

namespace base {
namespace {

std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Open for reading as a scanner or an editor may hold it: deletion (and so a
// move over it) not shared.
HANDLE holdWithoutSharingDeletion(const std::filesystem::path& path) {
  return ::CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::size_t entriesIn(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(ReplaceFileWindows, AFileHeldForAMomentIsReplacedOnceLetGo) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "preferences.json";
  ASSERT_TRUE(replaceFile(file.string(), "old").replaced);
  const HANDLE held = holdWithoutSharingDeletion(file);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread letGo([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::CloseHandle(held);
  });
  const ReplaceOutcome out = replaceFile(file.string(), "new");
  letGo.join();
  EXPECT_TRUE(out.replaced) << out.err.message();
  EXPECT_EQ(contentOf(file), "new");
  EXPECT_EQ(entriesIn(dir.path()), 1u) << "the temporary file is gone";
}

TEST(ReplaceFileWindows, AFileHeldThroughoutKeepsItsContentAndTheSaveFails) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "preferences.json";
  ASSERT_TRUE(replaceFile(file.string(), "old").replaced);
  const HANDLE held = holdWithoutSharingDeletion(file);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto started = std::chrono::steady_clock::now();
  const ReplaceOutcome out = replaceFile(file.string(), "new");
  const auto waited = std::chrono::steady_clock::now() - started;
  ::CloseHandle(held);
  EXPECT_FALSE(out.replaced);
  EXPECT_EQ(out.err.message().rfind("could not save " + file.string() + ": rename ", 0), 0u) << out.err.message();
  EXPECT_GE(waited, std::chrono::milliseconds(800)) << "tried again for about a second";
  EXPECT_EQ(contentOf(file), "old");
  EXPECT_EQ(entriesIn(dir.path()), 1u) << "the temporary file is gone";
}

TEST(ReplaceFileWindows, AFolderInTheWayFailsAtOnce) {
  testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / "preferences.json";
  std::filesystem::create_directory(folder);
  const auto started = std::chrono::steady_clock::now();
  const ReplaceOutcome out = replaceFile(folder.string(), "new");
  EXPECT_FALSE(out.replaced);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
}  // namespace base
