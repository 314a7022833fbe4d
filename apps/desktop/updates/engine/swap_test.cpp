#include "apps/desktop/updates/engine/swap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "apps/desktop/updates/engine/health.h"
#include "apps/desktop/updates/engine/staging.h"
#include "apps/desktop/updates/testing/process.h"
#include "pkg/base/log.h"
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

// A shell script that writes `word` into `marker` when run; "$@"-free, it
// also records the rolled-back version it was told of.
std::string script(const std::string& word, const std::filesystem::path& marker) {
  return "#!/bin/sh\necho " + word + " $FERNHOLLOW_UPDATE_ROLLED_BACK > '" + marker.string() +
         "'\n";
}

// A new version that comes up: marks, then reports on its health channel.
std::string reportingScript(const std::filesystem::path& marker) {
  return "#!/bin/sh\necho new > '" + marker.string() + "'\necho up >&$" + kHealthFdVar + "\n";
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
  SwapPlan plan(std::chrono::milliseconds limit = 10s) {
    return SwapPlan{.newFile = staged_,
                    .target = target_,
                    .expected = fileIdOf(target_),
                    .version = "0.0.5",
                    .env = {"PATH=/usr/bin:/bin"},
                    .limit = limit,
                    .onRollback = [this] { ++rollbacks_; }};
  }
  base::testing::TempDir dir_;
  const std::filesystem::path install_ = dir_.path() / "install";
  const std::filesystem::path target_ = install_ / "fernhollow";
  const std::filesystem::path staged_ = dir_.path() / "stage" / "files" / "fernhollow";
  const std::filesystem::path marker_ = dir_.path() / "marker";
  int rollbacks_ = 0;
};

TEST_F(ReplaceTest, PutsTheNewFileInPlaceWithTheOldModeAndKeepsItOnceItIsUp) {
  dir_.write("stage/files/fernhollow", reportingScript(marker_));
  auto result = replaceAndStart(plan());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome, SwapOutcome::Updated) << result->reason;
  EXPECT_EQ(awaitFile(marker_), "new\n");
  EXPECT_EQ(readFile(target_), reportingScript(marker_));
  EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(installFolder(), std::vector<std::string>{"fernhollow"})
      << "no temporary or previous copy is left";
  EXPECT_EQ(rollbacks_, 0);
}

struct BadVersion {
  std::string name;
  std::string program;  // the new version's file
  std::chrono::milliseconds limit;
  std::string reason;   // how the swap describes its end
};

class RollbackTest : public ReplaceTest, public ::testing::WithParamInterface<BadVersion> {};

TEST_P(RollbackTest, PutsThePreviousVersionBackAndStartsIt) {
  const auto pidFile = dir_.path() / "new-pid";
  std::string program = GetParam().program;
  if (auto at = program.find("{pid}"); at != std::string::npos)
    program.replace(at, 5, pidFile.string());
  dir_.write("stage/files/fernhollow", program);
  std::filesystem::permissions(staged_, std::filesystem::perms(0755));

  auto result = replaceAndStart(plan(GetParam().limit));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome, SwapOutcome::RolledBack);
  EXPECT_NE(result->reason.find(GetParam().reason), std::string::npos) << result->reason;
  EXPECT_EQ(rollbacks_, 1);
  EXPECT_EQ(readFile(target_), script("old", marker_)) << "the previous version is back";
  EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(awaitFile(marker_), "old 0.0.5\n") << "it started, told what was rolled back";
  EXPECT_EQ(installFolder(), std::vector<std::string>{"fernhollow"});
  if (const std::string pid = readFile(pidFile); !pid.empty()) {
    EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "a silent new version is ended";
  }
}

INSTANTIATE_TEST_SUITE_P(
    NewVersions, RollbackTest,
    ::testing::Values(
        BadVersion{"ExitsAtOnce", "#!/bin/sh\nexit 127\n", 10s, "it exited with status 127"},
        BadVersion{"KilledAfterASecond", "#!/bin/sh\nsleep 1\nkill -9 $$\n", 10s,
                   "it was ended by signal 9"},
        BadVersion{"NeverReportsUp", "#!/bin/sh\necho $$ > '{pid}'\nexec sleep 60\n", 300ms,
                   "it did not report that it was up within 300 ms"},
        BadVersion{"ClosesItsChannelWithoutReporting",
                   "#!/bin/sh\necho $$ > '{pid}'\nexec 3>&-\nexec sleep 60\n", 10s,
                   "it closed its health channel without reporting"},
        BadVersion{"CannotStart", "not a program", 10s, "Exec format error"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReplaceTest, LeavesATargetThatChangedSinceStagingAloneAndStartsIt) {
  dir_.write("stage/files/fernhollow", reportingScript(marker_));
  SwapPlan p = plan();
  // A newer version installed by hand while the app ran.
  dir_.write("install/replacement", script("by-hand", marker_));
  std::filesystem::permissions(install_ / "replacement", std::filesystem::perms(0755));
  std::filesystem::rename(install_ / "replacement", target_);

  auto result = replaceAndStart(p);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome, SwapOutcome::TargetChanged);
  EXPECT_EQ(readFile(target_), script("by-hand", marker_));
  EXPECT_EQ(awaitFile(marker_), "by-hand\n");
  EXPECT_EQ(installFolder(), std::vector<std::string>{"fernhollow"});
}

TEST_F(ReplaceTest, LeavesTheTargetAloneWithoutAStagedExecutable) {
  auto result = replaceAndStart(plan());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "the staged update has no executable \"fernhollow\"");
  EXPECT_EQ(readFile(target_), script("old", marker_));
  EXPECT_EQ(installFolder(), std::vector<std::string>{"fernhollow"});
}

TEST(HealthChannelTest, IsTakenCloseOnExecAndReportsOnce) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  base::testing::ScopedEnv channel(kHealthFdVar, std::to_string(ends[1]));
  adoptHealthChannel();
  EXPECT_FALSE(std::getenv(kHealthFdVar)) << "children do not see it";
  EXPECT_NE(::fcntl(ends[1], F_GETFD) & FD_CLOEXEC, 0) << "children do not inherit it";
  reportStarted();
  reportStarted();
  char buffer[16] = {};
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer), "up\n");
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 0) << "the channel was closed after the report";
  ::close(ends[0]);
}

TEST(HealthChannelTest, TheLimitIsTwentySecondsUnlessATestShortensIt) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::milliseconds limit;
  };
  for (const Case& c : {Case{std::nullopt, 20s}, Case{"250", 250ms}, Case{"0", 20s},
                        Case{"-5", 20s}, Case{"9x", 20s}}) {
    base::testing::ScopedEnv limit(kHealthLimitVar, c.value);
    EXPECT_EQ(healthLimit(), c.limit) << c.value.value_or("unset");
  }
}

TEST(RolledBackRunTest, LogsTheRollbackItWasToldOfOnce) {
  base::testing::ScopedEnv unset(kSwapFolderVar, std::nullopt);
  base::testing::ScopedEnv told(kRolledBackVar, "0.0.5");
  base::ScopedLogCapture log;
  EXPECT_FALSE(runSwapIfRequested().has_value());
  EXPECT_FALSE(runSwapIfRequested().has_value());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"auto-update: the update to version 0.0.5 was rolled back"});
  EXPECT_FALSE(std::getenv(kRolledBackVar));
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
  ASSERT_TRUE(startSwap({.program = program,
                          .stageFolder = "/cache/stage-1",
                          .target = "/opt/app",
                          .targetId = {.dev = 7, .ino = 99},
                          .version = "0.0.5",
                          .waitFor = 42})
                  .has_value());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(envFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(readFile(envFile),
            "FERNHOLLOW_UPDATE_SWAP=/cache/stage-1\nFERNHOLLOW_UPDATE_SWAP_PID=42\n"
            "FERNHOLLOW_UPDATE_SWAP_TARGET=/opt/app\nFERNHOLLOW_UPDATE_SWAP_TARGET_ID=7:99\n"
            "FERNHOLLOW_UPDATE_SWAP_VERSION=0.0.5\n");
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
