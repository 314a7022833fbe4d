// The swap on Windows, for real under Wine's rules for a running program
// (its file may be renamed, not overwritten or removed): the installed pair
// runs while the swap renames it aside and moves the new pair in; a new
// version that does not come up is ended and the previous pair moved back;
// an update that cannot be applied leaves the pair and starts it again; and
// what a swap leaves beside the pair goes at a later start.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "apps/desktop/updates/engine/install_pair.h"
#include "apps/desktop/updates/engine/staging.h"
#include "apps/desktop/updates/engine/swap.h"
#include "apps/desktop/updates/engine/swap_lock_windows.h"
#include "apps/desktop/updates/testing/process.h"
#include "pkg/base/quote.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::selfupdate {
namespace {

using namespace std::chrono_literals;
using updates::testing::readFile;

// The program's copy with its name and behaviour appended (pair_program.cpp).
std::string pairProgram(const std::string& name, const std::string& behaviour) {
  return readFile(PAIR_PROGRAM) + "\n#fh-pair:" + name + ":" + behaviour + "\n";
}

// A program started by the test, ended when the test is done with it.
class Running {
 public:
  Running(const std::filesystem::path& program, std::vector<std::string> env) {
    std::wstring block;
    if (wchar_t* current = ::GetEnvironmentStringsW()) {
      for (const wchar_t* e = current; *e != L'\0'; e += std::wcslen(e) + 1) {
        const std::wstring entry(e);
        bool replaced = false;
        for (const std::string& extra : env) {
          const std::wstring name = std::filesystem::path(extra.substr(0, extra.find('=') + 1)).native();
          replaced = replaced || entry.starts_with(name);
        }
        if (!replaced) (block += entry) += L'\0';
      }
      ::FreeEnvironmentStringsW(current);
    }
    for (const std::string& entry : env) (block += std::filesystem::path(entry).native()) += L'\0';
    block += L'\0';
    std::wstring line = L"\"" + program.native() + L"\"";
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                         block.data(), nullptr, &info, &process)) {
      ::CloseHandle(process.hThread);
      process_ = process.hProcess;
    }
  }
  ~Running() { end(); }
  bool started() const { return process_ != nullptr; }
  void end() {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 0);
    ::WaitForSingleObject(process_, 5000);
    ::CloseHandle(process_);
    process_ = nullptr;
  }

 private:
  HANDLE process_ = nullptr;
};

// Waits until the report holds `lines` lines.
std::string awaitLines(const std::filesystem::path& report, std::size_t lines,
                       std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text = readFile(report);
  while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    text = readFile(report);
  }
  return text;
}

class SwapWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(install_);
    std::filesystem::create_directories(staged_);
    write(target_, pairProgram("old", "up"));
    write(window_, pairProgram("old-window", "linger"));
    write(staged_ / kPublishedProgram, pairProgram("new", "up"));
    write(staged_ / kWindowProgram, pairProgram("new-window", "up"));
  }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  SwapPlan plan() {
    return SwapPlan{.newFile = staged_ / kPublishedProgram,
                    .newWindow = staged_ / kWindowProgram,
                    .target = target_,
                    .expected = fileIdOf(target_),
                    .version = "0.0.5",
                    .env = environmentWithoutSwap(),
                    .limit = 3000ms,
                    .onRollback = [this] { ++rollbacks_; },
                    .afterChange = [this] { states_.push_back(folder()); },
                    .relaunch = true};
  }

  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(install_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  base::testing::TempDir dir_;
  const std::filesystem::path install_ = dir_.path() / "install";
  const std::filesystem::path staged_ = dir_.path() / "stage" / "files";
  const std::filesystem::path target_ = install_ / "fernhollow.exe";
  const std::filesystem::path window_ = install_ / "fernhollow-window.exe";
  const std::filesystem::path report_ = dir_.path() / "report";
  base::testing::ScopedEnv reportVar_{"FH_PAIR_REPORT", report_.string()};
  base::testing::ScopedEnv lingerVar_{"FH_PAIR_LINGER_MS", "0"};
  const std::vector<std::string> pair_ = {"fernhollow-window.exe", "fernhollow.exe"};
  int rollbacks_ = 0;
  std::vector<std::vector<std::string>> states_;
};

TEST_F(SwapWindowsTest, RenamesTheRunningPairAsideAndStartsTheNewOne) {
  // One after the other: two programs started at once write their lines in
  // either order.
  Running oldProgram(target_, {"FH_PAIR_LINGER_MS=60000"});
  ASSERT_TRUE(oldProgram.started());
  ASSERT_EQ(awaitLines(report_, 1), "old started\n");
  Running oldWindow(window_, {});
  ASSERT_TRUE(oldWindow.started());
  ASSERT_EQ(awaitLines(report_, 2), "old started\nold-window started\n");
  // What Windows refuses for a running program, and the swap must not try.
  EXPECT_FALSE(::DeleteFileW(target_.c_str())) << "a running program cannot be removed";
  EXPECT_FALSE(::CopyFileW(window_.c_str(), target_.c_str(), FALSE)) << "nor overwritten";

  auto result = replaceAndStart(plan());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome, SwapOutcome::Updated) << result->reason;
  EXPECT_EQ(readFile(target_), pairProgram("new", "up"));
  EXPECT_EQ(readFile(window_), pairProgram("new-window", "up"));
  EXPECT_EQ(awaitLines(report_, 3), "old started\nold-window started\nnew started\n");
  EXPECT_EQ(rollbacks_, 0);
  // While the old pair still runs, its copies stay beside the new pair.
  EXPECT_EQ(folder(), (std::vector<std::string>{".fernhollow-window.exe.previous", ".fernhollow.exe.previous",
                                               "fernhollow-window.exe", "fernhollow.exe"}));
  // At no moment was the window program of one version beside the program
  // of the other without the copy that puts it right.
  for (const auto& state : states_) {
    const bool newWindowIn = std::find(state.begin(), state.end(), ".fernhollow-window.exe.previous") != state.end();
    const bool programAside = std::find(state.begin(), state.end(), ".fernhollow.exe.previous") != state.end();
    if (programAside) {
      EXPECT_TRUE(newWindowIn) << "the window program goes first";
    }
  }

  // Once the old pair has ended, the next start's clean-up takes the copies.
  oldProgram.end();
  oldWindow.end();
  const Leftovers removed = removeLeftovers(dir_.path() / "staging-root", target_);
  EXPECT_EQ(removed.entries, 2);
  EXPECT_EQ(folder(), pair_);
  EXPECT_EQ(readFile(window_), pairProgram("new-window", "up")) << "the new window program stays";
}

struct BadVersion {
  std::string name;
  std::string behaviour;
  std::string reason;
};

class SwapRollbackWindowsTest : public SwapWindowsTest, public ::testing::WithParamInterface<BadVersion> {};

TEST_P(SwapRollbackWindowsTest, EndsTheNewVersionAndMovesThePreviousPairBack) {
  write(staged_ / kPublishedProgram, pairProgram("new", GetParam().behaviour));
  // The old window program still runs: moving it back must not need it ended.
  Running oldWindow(window_, {});
  ASSERT_EQ(awaitLines(report_, 1), "old-window started\n");

  auto result = replaceAndStart(plan());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome, SwapOutcome::RolledBack);
  EXPECT_EQ(result->reason, GetParam().reason);
  EXPECT_EQ(rollbacks_, 1);
  EXPECT_EQ(readFile(target_), pairProgram("old", "up"));
  EXPECT_EQ(readFile(window_), pairProgram("old-window", "linger"));
  EXPECT_EQ(awaitLines(report_, 3), "old-window started\nnew started\nold started after a rollback\n");
  EXPECT_EQ(folder(), pair_) << "nothing of the new version is left";
}

// The failed version had started its window program, which still runs: it
// is moved aside, the previous one put back, and the copy goes once it ends.
TEST_F(SwapWindowsTest, ARollbackMovesARunningNewWindowProgramAside) {
  write(staged_ / kPublishedProgram, pairProgram("new", "exit"));
  write(staged_ / kWindowProgram, pairProgram("new-window", "linger"));
  std::optional<Running> newWindow;
  SwapPlan p = plan();
  p.afterChange = [&] {
    if (!newWindow && readFile(window_) == pairProgram("new-window", "linger")) {
      newWindow.emplace(window_, std::vector<std::string>{});
      awaitLines(report_, 1);
    }
  };
  auto result = replaceAndStart(p);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome, SwapOutcome::RolledBack) << result->reason;
  EXPECT_EQ(readFile(window_), pairProgram("old-window", "linger"));
  EXPECT_EQ(readFile(target_), pairProgram("old", "up"));
  ASSERT_TRUE(newWindow.has_value());
  const auto names = folder();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(names[0].starts_with(".fernhollow-window.exe.update-")) << names[0];
  newWindow->end();
  EXPECT_EQ(removeLeftovers(dir_.path() / "staging-root", target_).entries, 1);
  EXPECT_EQ(folder(), pair_);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, SwapRollbackWindowsTest,
    ::testing::Values(BadVersion{"ExitsAtOnce", "exit", "it exited with status 7"},
                      BadVersion{"NeverReports", "silent", "it did not report that it was up within 3000 ms"},
                      BadVersion{"ClosesItsChannel", "close", "it closed its health channel without reporting"}),
    [](const auto& info) { return info.param.name; });

// An update that cannot be applied leaves the pair as it was and starts the
// unchanged program again.
TEST_F(SwapWindowsTest, RefusalsLeaveThePairAndStartItAgain) {
  struct Refusal {
    std::string name;
    std::function<void(SwapPlan&)> arrange;
    SwapOutcome outcome;
    std::string reason;
    bool started;  // the unchanged program
  };
  for (const Refusal& r : {
           Refusal{"no staged window program",
                   [&](SwapPlan&) { std::filesystem::remove(staged_ / kWindowProgram); }, SwapOutcome::NotApplied,
                   "the staged update has no executable \"fernhollow-window.exe\"", true},
           Refusal{"the program was replaced after staging",
                   [&](SwapPlan& p) { p.expected = FileId{1, 2}; }, SwapOutcome::TargetChanged,
                   "it was replaced after the update was staged", true},
           Refusal{"a quit at the session's end",
                   [&](SwapPlan& p) { p.relaunch = false; }, SwapOutcome::NotApplied,
                   "the quit came from the end of the session", false},
           Refusal{"a stale copy that cannot go",
                   [&](SwapPlan&) {
                     write(install_ / ".fernhollow.exe.previous", "x");
                     ::SetFileAttributesW((install_ / ".fernhollow.exe.previous").c_str(), FILE_ATTRIBUTE_READONLY);
                   },
                   SwapOutcome::NotApplied, "remove the old copy", true},
       }) {
    SCOPED_TRACE(r.name);
    SetUp();
    std::filesystem::remove(report_);
    SwapPlan p = plan();
    r.arrange(p);
    auto result = replaceAndStart(p);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->outcome, r.outcome);
    EXPECT_TRUE(result->reason.starts_with(r.reason)) << result->reason;
    if (r.started) {
      EXPECT_EQ(awaitLines(report_, 1), "old started\n");
    } else {
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(readFile(report_), "");
    }
    EXPECT_EQ(readFile(target_), pairProgram("old", "up"));
    EXPECT_EQ(readFile(window_), pairProgram("old-window", "linger"));
    const auto stale = install_ / ".fernhollow.exe.previous";
    ::SetFileAttributesW(stale.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove(stale);
    EXPECT_EQ(folder(), pair_);
  }
}

// Holds the swap lock of a program on a thread of its own, as another swap
// of it would, until released.
class OtherSwap {
 public:
  explicit OtherSwap(const std::filesystem::path& program, std::chrono::milliseconds hold = 1h)
      : thread_([this, program, hold](std::stop_token stop) {
          Handle lock = takeSwapLock(program);
          holding_ = static_cast<bool>(lock);
          const auto until = std::chrono::steady_clock::now() + hold;
          while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
          released_ = true;
          if (lock) ::ReleaseMutex(lock.get());
        }) {
    while (!holding_ && !released_) std::this_thread::sleep_for(1ms);
  }
  bool holding() const { return holding_; }
  bool released() const { return released_; }

 private:
  std::atomic<bool> holding_{false};
  std::atomic<bool> released_{false};
  std::jthread thread_;
};

TEST_F(SwapWindowsTest, ASecondSwapWaitsForTheFirstAndAppliesNothing) {
  OtherSwap first(target_, 1s);
  ASSERT_TRUE(first.holding());
  auto result = replaceAndStart(plan());
  const bool firstWasDone = first.released();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome, SwapOutcome::NotApplied);
  EXPECT_EQ(result->reason, "another update of " + base::quote(target_.string()) + " is under way");
  EXPECT_TRUE(firstWasDone) << "it started the program once the other swap had finished";
  EXPECT_EQ(awaitLines(report_, 1), "old started\n");
  EXPECT_EQ(readFile(target_), pairProgram("old", "up"));
  EXPECT_EQ(folder(), pair_);
}

// What a swap or a download that ended abnormally leaves behind goes at the
// next start, and nothing else: not a stage in use, not a file a program
// runs from, not a user's own file, nothing beside a program whose swap is
// at work.
TEST_F(SwapWindowsTest, ALaterStartRemovesExactlyTheLeftovers) {
  const auto root = dir_.path() / "staging-root";
  ASSERT_FALSE(preparePrivateFolder(root));
  auto inUse = makeStageFolder(root);
  ASSERT_TRUE(inUse.has_value()) << inUse.error().message();
  std::filesystem::path abandoned;
  {
    auto stage = makeStageFolder(root);
    ASSERT_TRUE(stage.has_value());
    abandoned = stage->path();
    write(abandoned / "archive.zip", std::string(1000, 'z'));
  }  // its maker ended: the lock is free
  std::filesystem::create_directories(root / "not-a-stage");
  const std::vector<std::string> temporaries = {".fernhollow.exe.update-abc123",
                                                ".fernhollow-window.exe.previous-x1y2z3"};
  const std::vector<std::string> kept = {".fernhollow.exe.previous.bak", ".fernhollow.exe.update-abc12"};
  for (const auto& name : temporaries) write(install_ / name, "12345");
  for (const auto& name : kept) write(install_ / name, "user's");
  // A copy a program still runs from.
  write(install_ / ".fernhollow.exe.update-run123", pairProgram("runner", "linger"));
  Running runner(install_ / ".fernhollow.exe.update-run123", {});
  ASSERT_EQ(awaitLines(report_, 1), "runner started\n");

  {
    OtherSwap swap(target_);
    const Leftovers whileSwapping = removeLeftovers(root, target_);
    EXPECT_EQ(whileSwapping.entries, 1) << "only the abandoned stage";
    EXPECT_EQ(whileSwapping.bytes, 1000u);
    EXPECT_EQ(folder().size(), pair_.size() + temporaries.size() + kept.size() + 1);
  }
  const Leftovers removed = removeLeftovers(root, target_);
  EXPECT_EQ(removed.entries, 2);
  EXPECT_EQ(removed.bytes, 10u);
  EXPECT_TRUE(std::filesystem::exists(inUse->path())) << "a stage in use stays";
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(root / "not-a-stage"));
  std::vector<std::string> expected = {".fernhollow.exe.previous.bak", ".fernhollow.exe.update-abc12",
                                       ".fernhollow.exe.update-run123", "fernhollow-window.exe", "fernhollow.exe"};
  EXPECT_EQ(folder(), expected);
  runner.end();
  EXPECT_EQ(removeLeftovers(root, target_).entries, 1) << "once its program has ended";
  inUse->remove();
  EXPECT_FALSE(std::filesystem::exists(inUse->path()));
}

// A swap cut short after it had moved the new window program in, but before
// it touched the program, left the old program beside the new window
// program: a start of the old program puts its own window program back.
TEST_F(SwapWindowsTest, AStartPutsTheWindowProgramBackAfterASwapCutShort) {
  ASSERT_TRUE(::MoveFileExW(window_.c_str(), previousOf(window_).c_str(), 0));
  write(window_, pairProgram("new-window", "up"));
  EXPECT_EQ(restoreInterruptedPair(target_), PairRepair::RestoredWindowProgram);
  EXPECT_EQ(readFile(window_), pairProgram("old-window", "linger"));
  EXPECT_EQ(folder(), pair_);
  // Cut short after the program was replaced too: the copy is only a leftover.
  write(previousOf(target_), pairProgram("old", "up"));
  write(target_, pairProgram("new", "up"));
  write(previousOf(window_), pairProgram("old-window", "linger"));
  write(window_, pairProgram("new-window", "up"));
  EXPECT_EQ(restoreInterruptedPair(target_), PairRepair::RemovedCopy);
  EXPECT_EQ(readFile(window_), pairProgram("new-window", "up"));
  EXPECT_FALSE(std::filesystem::exists(previousOf(window_)));
  // While a swap is at work, nothing is touched.
  write(previousOf(window_), pairProgram("x", "up"));
  OtherSwap swap(target_);
  EXPECT_EQ(restoreInterruptedPair(target_), PairRepair::None);
}

}  // namespace
}  // namespace desktop::selfupdate
