#include "apps/desktop/updates/engine/swap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "apps/desktop/updates/engine/staging.h"
#include "apps/desktop/updates/testing/process.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::selfupdate {
namespace {

using namespace std::chrono_literals;
using updates::testing::readFile;

// Waits until a file has content (a started program writes it).
std::string awaitFile(const std::filesystem::path& path, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = readFile(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(10ms);
  }
  return readFile(path);
}

// A shell script that writes `word` into `marker` when run.
std::string script(const std::string& word, const std::filesystem::path& marker) {
  return "#!/bin/sh\necho " + word + " > '" + marker.string() + "'\n";
}

class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(install_);
    std::filesystem::create_directories(staged_.parent_path());
    dir_.write("install/fernhollow", script("old", marker_));
    std::filesystem::permissions(target_, std::filesystem::perms(0750));
  }
  std::vector<std::string> installFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(install_))
      names.push_back(entry.path().filename());
    return names;
  }
  base::testing::TempDir dir_;
  const std::filesystem::path install_ = dir_.path() / "install";
  const std::filesystem::path target_ = install_ / "fernhollow";
  const std::filesystem::path staged_ = dir_.path() / "stage" / "files" / "fernhollow";
  const std::filesystem::path marker_ = dir_.path() / "marker";
};

TEST_F(ReplaceTest, PutsTheNewFileInPlaceWithTheOldModeAndStartsIt) {
  dir_.write("stage/files/fernhollow", script("new", marker_));
  base::Error err = replaceAndStart(staged_, target_, {"PATH=/usr/bin:/bin"});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(awaitFile(marker_), "new\n");
  EXPECT_EQ(readFile(target_), script("new", marker_));
  EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(installFolder(), std::vector<std::string>{"fernhollow"})
      << "no temporary or previous copy is left";
}

TEST_F(ReplaceTest, PutsTheOldFileBackAndStartsItWhenTheNewOneCannotStart) {
  dir_.write("stage/files/fernhollow", "not a program");
  base::Error err = replaceAndStart(staged_, target_, {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "start \"" + target_.string() +
                "\": Exec format error; the previous version was put back and started");
  EXPECT_EQ(awaitFile(marker_), "old\n");
  EXPECT_EQ(readFile(target_), script("old", marker_));
  EXPECT_EQ(installFolder(), std::vector<std::string>{"fernhollow"});
}

TEST_F(ReplaceTest, LeavesTheTargetAloneWithoutAStagedExecutable) {
  base::Error err = replaceAndStart(staged_, target_, {});
  EXPECT_EQ(err.message(), "the staged update has no executable \"fernhollow\"");
  EXPECT_EQ(readFile(target_), script("old", marker_));
  EXPECT_EQ(installFolder(), std::vector<std::string>{"fernhollow"});
}

pid_t spawnSleep(const char* seconds) {
  pid_t pid = 0;
  char program[] = "/bin/sleep";
  std::string arg(seconds);
  char* argv[] = {program, arg.data(), nullptr};
  char* envp[] = {nullptr};
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp) != 0) return -1;
  return pid;
}

TEST(WaitForExitTest, ReturnsOnceTheProcessHasEnded) {
  const pid_t pid = spawnSleep("0.2");
  ASSERT_GT(pid, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitForExit(pid, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ::waitpid(pid, nullptr, 0);
}

TEST(WaitForExitTest, GivesUpAfterTheTimeout) {
  const pid_t pid = spawnSleep("30");
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(waitForExit(pid, 100ms));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(SwapProcessTest, StartsTheProgramWithTheSwapVariables) {
  base::testing::TempDir dir;
  const auto envFile = dir.path() / "env";
  const std::string program = dir.write(
      "swap.sh", "#!/bin/sh\nenv | grep '^FERNHOLLOW_UPDATE_SWAP' | sort > '" + envFile.string() +
                     ".tmp'\n"
                     "mv '" +
                     envFile.string() + ".tmp' '" + envFile.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  base::testing::ScopedEnv stale(kSwapFolderVar, "/stale");
  ASSERT_FALSE(startSwap(
      {.program = program, .stageFolder = "/cache/stage-1", .target = "/opt/app", .waitFor = 42}));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(envFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(readFile(envFile),
            "FERNHOLLOW_UPDATE_SWAP=/cache/stage-1\nFERNHOLLOW_UPDATE_SWAP_PID=42\n"
            "FERNHOLLOW_UPDATE_SWAP_TARGET=/opt/app\n");
}

TEST(SwapProcessTest, DoesNothingWithoutTheSwapVariable) {
  base::testing::ScopedEnv unset(kSwapFolderVar, std::nullopt);
  EXPECT_FALSE(runSwapIfRequested().has_value());
}

TEST(SwapProcessTest, RefusesAFolderThatIsNotAStageFolderAndTouchesNothing) {
  base::testing::TempDir dir;
  base::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
  std::filesystem::create_directory(dir.path() / "precious");
  const std::string precious = dir.write("precious/file", "keep me");
  const std::string target = dir.write("app", "program");
  base::testing::ScopedEnv folder(kSwapFolderVar, (dir.path() / "precious").string());
  base::testing::ScopedEnv pid(kSwapPidVar, "1");
  base::testing::ScopedEnv targetVar(kSwapTargetVar, target);
  EXPECT_EQ(runSwapIfRequested(), 2);
  EXPECT_EQ(readFile(precious), "keep me");
  EXPECT_EQ(readFile(target), "program");
  EXPECT_FALSE(std::getenv(kSwapFolderVar)) << "the started program must not swap again";
}

}  // namespace
}  // namespace desktop::selfupdate
