/*
 * Runs the swap against real files and real child processes in a temporary folder. Shell scripts
 * stand in for the old and the new program: each writes a word into a marker file when it runs, so
 * a test reads from the marker which one was started and what it was told. The ReplaceTest fixture
 * lays out an installed and a staged pair and builds the plan, a test spoils one thing, calls
 * replaceAndStart, and then compares outcome, file contents, modes and the names left in the
 * install folder. The crash tests copy the install folder after every change and run the clean-up
 * on each copy. The remaining tests cover the health channel, waiting for a process, and the way
 * the swap process is started and refused.
 */
#include "apps/desktop/updates/engine/swap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "apps/desktop/updates/engine/health.h"
#include "apps/desktop/updates/engine/staging.h"
#include "apps/desktop/updates/testing/process.h"
#include "apps/desktop/updates/testing/read_only.h"
#include "pkg/base/log.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::selfupdate {
namespace {

using namespace std::chrono_literals;
using updates::testing::readFile;
using updates::testing::setImmutable;
using updates::testing::setReadOnly;

// Waits until a file has content (a started program writes it).
std::string awaitFile(const std::filesystem::path& path, std::chrono::milliseconds limit = 10s) {
  // The deadline is on the steady clock, so setting the system time cannot lengthen or shorten the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = readFile(path);
    // The shell creates the marker empty and fills it afterwards, so a file that merely exists may
    // still be unwritten. The final newline from echo shows that the whole line has arrived.
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(10ms);
  }
  // On timeout the caller gets whatever is there, so its comparison fails with the actual text
  // instead of the test hanging.
  return readFile(path);
}

// A shell script that writes `word` into `marker` when run; "$@"-free, it
// also records the rolled-back version it was told of.
std::string script(const std::string& word, const std::filesystem::path& marker) {
  // The variable is deliberately unquoted: when it is unset the shell drops the word, so "old"
  // gives "old\n", and with 0.0.5 it gives "old 0.0.5\n". The marker path is in single quotes and
  // must not contain one itself.
  return "#!/bin/sh\necho " + word + " $FERNHOLLOW_UPDATE_ROLLED_BACK > '" + marker.string() +
         "'\n";
}

// A new version that comes up: marks, then reports on its health channel.
std::string reportingScript(const std::filesystem::path& marker) {
  // The marker is written before the report, so once the swap has seen the report the marker is
  // already complete. The shell expands the variable named by kHealthFdVar to the descriptor
  // number that echo writes to.
  return "#!/bin/sh\necho new > '" + marker.string() + "'\necho up >&$" + kHealthFdVar + "\n";
}

// A program that answers --version at once and otherwise runs `body`.
std::string answeringVersion(const std::string& body) {
  // A swap that starts nothing first asks the new program for its --version. Exiting with 0 there,
  // before the body, keeps that question from writing the marker or ending with the body's status.
  return "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n" + body;
}

// Names starting with a dot are included, so a forgotten temporary, previous copy or mark shows up
// in a comparison. The names are sorted because a directory iterator gives no fixed order.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Must stay in sorted order, since it is compared directly with what namesIn returns.
const std::vector<std::string> kPair = {"fernhollow", "fernhollow-window"};
const std::string kOldWindow = "old window program\n";
const std::string kNewWindow = "new window program\n";

// An installed pair (the window program with a mode of its own) and a staged
// window program; each test stages its own main program.
class ReplaceTest : public ::testing::Test {
 protected:
  // The two installed files get different modes, 0750 and 0710, so a test can tell whether a new
  // file took the mode of the file it replaced or that of the target.
  void SetUp() override {
    std::filesystem::create_directories(install_);
    std::filesystem::create_directories(staged_.parent_path());
    dir_.write("install/fernhollow", script("old", marker_));
    std::filesystem::permissions(target_, std::filesystem::perms(0750));
    dir_.write("install/fernhollow-window", kOldWindow);
    std::filesystem::permissions(window_, std::filesystem::perms(0710));
    dir_.write("stage/files/fernhollow-window", kNewWindow);
  }
  std::vector<std::string> installFolder() const { return namesIn(install_); }
  SwapPlan plan(std::chrono::milliseconds limit = 10s) {
    // The target's identity is read when plan() is called. A test that wants the target to count
    // as changed must therefore call plan() first and replace the file afterwards. The environment
    // holds only PATH, so the started scripts see nothing from the test's own environment, only
    // what the swap adds.
    return SwapPlan{.newFile = staged_,
                    .newWindow = stagedWindow_,
                    .target = target_,
                    .expected = fileIdOf(target_),
                    .version = "0.0.5",
                    .env = {"PATH=/usr/bin:/bin"},
                    .limit = limit,
                    .onRollback = [this] { ++rollbacks_; },
                    .afterChange = {}};
  }
  // Must be declared first: members are initialised in declaration order and the paths below are
  // built from this folder. For the same reason install_ comes before target_ and window_.
  base::testing::TempDir dir_;
  const std::filesystem::path install_ = dir_.path() / "install";
  const std::filesystem::path target_ = install_ / "fernhollow";
  const std::filesystem::path window_ = install_ / "fernhollow-window";
  const std::filesystem::path staged_ = dir_.path() / "stage" / "files" / "fernhollow";
  const std::filesystem::path stagedWindow_ = dir_.path() / "stage" / "files" / "fernhollow-window";
  // Lies outside the install folder, so a started program that writes it does not change the list
  // of installed names, and can write it even while that folder is read-only.
  const std::filesystem::path marker_ = dir_.path() / "marker";
  // Counted up by the plan's onRollback callback. It must be 1 after a rollback and 0 after any
  // other outcome tested here.
  int rollbacks_ = 0;
};

TEST_F(ReplaceTest, PutsTheNewFileInPlaceWithTheOldModeAndKeepsItOnceItIsUp) {
  dir_.write("stage/files/fernhollow", reportingScript(marker_));
  auto result = replaceAndStart(plan());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome, SwapOutcome::Updated) << result->reason;
  EXPECT_EQ(awaitFile(marker_), "new\n");
  EXPECT_EQ(readFile(target_), reportingScript(marker_));
  // The test gives the staged program no mode of its own to expect here: 0750 is the mode of the
  // old target, as 0710 below is that of the old window program.
  EXPECT_EQ(std::filesystem::status(target_).permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(readFile(window_), kNewWindow) << "the window program is replaced with it";
  EXPECT_EQ(std::filesystem::status(window_).permissions(), std::filesystem::perms(0710));
  EXPECT_EQ(installFolder(), kPair) << "no temporary or previous copy is left";
  EXPECT_EQ(rollbacks_, 0);
}

struct BadVersion {
  std::string name;
  std::string program;  // the new version's file
  std::chrono::milliseconds limit;
  // Searched for as a part of the result's reason, so the text around it may differ.
  std::string reason;   // how the swap describes its end
};

class RollbackTest : public ReplaceTest, public ::testing::WithParamInterface<BadVersion> {};

TEST_P(RollbackTest, PutsThePreviousVersionBackAndStartsIt) {
  const auto pidFile = dir_.path() / "new-pid";
  std::string program = GetParam().program;
  // The parameters are built before any fixture has a temporary folder, so they carry the
  // five-character placeholder {pid}, which is filled in here. Only its first occurrence is
  // replaced.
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
  EXPECT_EQ(readFile(window_), kOldWindow) << "the previous window program is back with it";
  EXPECT_EQ(std::filesystem::status(window_).permissions(), std::filesystem::perms(0710));
  EXPECT_EQ(installFolder(), kPair);
  // Only the versions that stay running record a process id; for the others the file does not
  // exist and this check is skipped. Signal 0 sends nothing and only asks whether the process
  // exists. A child that has ended but was not waited for still exists, so this also requires the
  // swap to have reaped it.
  if (const std::string pid = readFile(pidFile); !pid.empty()) {
    EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "a silent new version is ended";
  }
}

// Each limit is chosen so that just one cause can be met: the version killed after 1 s has 10 s to
// report, while the silent one, which would sleep for 60 s, gets 300 ms. "exec sleep" keeps the
// shell's process id, so the id written with $$ is the one that the swap has to end. "exec 3>&-"
// closes descriptor 3, the health channel in the started program, while the process itself lives
// on.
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
        BadVersion{"CannotStart", "not a program", 10s, "exec format error"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReplaceTest, LeavesATargetThatChangedSinceStagingAloneAndStartsIt) {
  dir_.write("stage/files/fernhollow", reportingScript(marker_));
  // Taken before the replacement, so its expected identity is that of the old file.
  SwapPlan p = plan();
  // A newer version installed by hand while the app ran.
  dir_.write("install/replacement", script("by-hand", marker_));
  std::filesystem::permissions(install_ / "replacement", std::filesystem::perms(0755));
  // A rename gives the path another inode, which is what FileId compares; writing into the old
  // file would have kept its identity. The replacement is created while the old file still exists,
  // so the two cannot share an inode number.
  std::filesystem::rename(install_ / "replacement", target_);

  auto result = replaceAndStart(p);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome, SwapOutcome::TargetChanged);
  EXPECT_EQ(readFile(target_), script("by-hand", marker_));
  EXPECT_EQ(awaitFile(marker_), "by-hand\n");
  EXPECT_EQ(readFile(window_), kOldWindow);
  EXPECT_EQ(installFolder(), kPair);
}

// An install from before there was a window program gets one with the
// target's mode, and loses it again when the update is rolled back.
TEST_F(ReplaceTest, AnInstallWithoutAWindowProgramGetsOneUnlessTheUpdateIsRolledBack) {
  struct Case {
    std::string program;
    SwapOutcome outcome;
    std::optional<std::string> window;  // afterwards
  };
  // The staged window program is written once, in SetUp, and serves both passes, so this also
  // relies on a swap leaving the staged files where they are.
  for (const Case& c : {Case{reportingScript(marker_), SwapOutcome::Updated, kNewWindow},
                        Case{"#!/bin/sh\nexit 3\n", SwapOutcome::RolledBack, std::nullopt}}) {
    // The second pass starts from what the first left, a new program with a new window program, so
    // the old state is built again here. Removing a file that is not there is no error.
    std::filesystem::remove(window_);
    std::filesystem::remove(marker_);
    dir_.write("install/fernhollow", script("old", marker_));
    dir_.write("stage/files/fernhollow", c.program);
    auto result = replaceAndStart(plan());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->outcome, c.outcome) << result->reason;
    // The text does not matter here. The wait lets the started program finish its marker before
    // the next pass removes it; otherwise a late write could be taken for that of the next
    // program.
    awaitFile(marker_);
    if (c.window) {
      EXPECT_EQ(readFile(window_), *c.window);
      // 0750 is the target's mode. The 0710 that SetUp gave the window program went away with the
      // file removed above.
      EXPECT_EQ(std::filesystem::status(window_).permissions(), std::filesystem::perms(0750));
      EXPECT_EQ(installFolder(), kPair);
    } else {
      EXPECT_EQ(installFolder(), std::vector<std::string>{"fernhollow"});
    }
  }
}

// An update that cannot be put in place leaves the install as it was and
// starts its program again, so the quit that applied it does not leave the
// user without the app.
TEST_F(ReplaceTest, AnUpdateThatCannotBePutInPlaceLeavesTheInstallAloneAndStartsItAgain) {
  // For each case, arrange runs after the stage and the install have been reset and puts one
  // obstacle in the way; undo takes it away again right after the swap.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;  // how the swap's reason begins
    std::function<void()> undo = [] {};
  };
  // Decides whether the case with an immutable target is added, since setting that attribute needs
  // root.
  const bool root = ::geteuid() == 0;
  // Another swap of the same program, holding it for a while.
  std::jthread otherSwap;
  // Set by the helper thread once it has the lock, so that the swap cannot begin before the lock
  // is held.
  std::atomic<bool> otherSwapHolds{false};
  std::atomic<bool> otherSwapDone{false};
  // Another swap at work: a thread holds the flock of `file` for half a
  // second, from before this returns.
  const auto holdAsAnotherSwap = [&](const std::filesystem::path& file) {
    otherSwapHolds = otherSwapDone = false;
    otherSwap = std::jthread([&, file] {
      // A flock belongs to the open file description, not to the process. A lock taken through
      // this separate open therefore stands in the way of the swap, although both run in the
      // test's process.
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ::flock(fd, LOCK_EX);
      otherSwapHolds = true;
      std::this_thread::sleep_for(500ms);
      // Set before the close that releases the lock. Whoever gets the lock afterwards finds this
      // true, which lets the test prove that the swap waited.
      otherSwapDone = true;
      ::close(fd);
    });
    while (!otherSwapHolds) std::this_thread::sleep_for(1ms);
  };
  // Copying the staged program runs into the file size limit, as into a
  // full disk.
  rlimit sizeLimit{};
  // More than 256 KiB against a limit of 64 KiB, so the copy fails part way. The filling is a
  // shell comment, so the script would still run and report if it were put in place by mistake.
  const std::string bigProgram =
      reportingScript(marker_) + "#" + std::string(256 * 1024, 'x') + "\n";
  // Before each case the loop empties the stage and writes only the window program into it. That
  // is why the first case has nothing to arrange and the others write the program themselves.
  std::vector<Case> cases = {
      {"no staged program", [] {}, R"(the staged update has no executable "fernhollow")"},
      {"no staged window program",
       [this] {
         dir_.write("stage/files/fernhollow", reportingScript(marker_));
         std::filesystem::remove(stagedWindow_);
       },
       R"(the staged update has no executable "fernhollow-window")"},
      {"a staged window program that is a link",
       [this] {
         dir_.write("stage/files/fernhollow", reportingScript(marker_));
         std::filesystem::remove(stagedWindow_);
         // The link leads to an existing regular file, so it is refused for being a link and not
         // for leading nowhere.
         std::filesystem::create_symlink(staged_, stagedWindow_);
       },
       R"(the staged update has no executable "fernhollow-window")"},
      {"a staged window program that is a folder",
       [this] {
         dir_.write("stage/files/fernhollow", reportingScript(marker_));
         std::filesystem::remove(stagedWindow_);
         std::filesystem::create_directory(stagedWindow_);
       },
       R"(the staged update has no executable "fernhollow-window")"},
      {"an installed window program that is a folder",
       [this] {
         dir_.write("stage/files/fernhollow", reportingScript(marker_));
         std::filesystem::remove(window_);
         std::filesystem::create_directory(window_);
       },
       "cannot replace \"" + window_.string() + "\": it is not a regular file"},
      {"an installed window program that is a link",
       [this] {
         dir_.write("stage/files/fernhollow", reportingScript(marker_));
         std::filesystem::remove(window_);
         std::filesystem::create_symlink(target_, window_);
       },
       "cannot replace \"" + window_.string() + "\": it is not a regular file"},
      {"an install folder that turned read-only after staging",
       [this] {
         dir_.write("stage/files/fernhollow", reportingScript(marker_));
         ASSERT_TRUE(setReadOnly(install_, true));
       },
       "create a file beside \"" + target_.string() + "\": ",
       [this] { setReadOnly(install_, false); }},
      {"a disk that fills up while copying",
       [&] {
         // Written before the limit is lowered, since the limit applies to the whole process and
         // would cut this write short too. SIGXFSZ is ignored because its default action would
         // kill the test; ignored, the write fails with an error that the swap can report.
         dir_.write("stage/files/fernhollow", bigProgram);
         ::signal(SIGXFSZ, SIG_IGN);
         ::getrlimit(RLIMIT_FSIZE, &sizeLimit);
         // Only the soft limit is lowered. The hard limit stays, so undo can raise the soft one
         // again without privileges.
         rlimit small = sizeLimit;
         small.rlim_cur = 64 * 1024;
         ::setrlimit(RLIMIT_FSIZE, &small);
       },
       "write \"" + (install_ / ".fernhollow.update-").string(),
       [&] {
         ::setrlimit(RLIMIT_FSIZE, &sizeLimit);
         ::signal(SIGXFSZ, SIG_DFL);
       }},
      {"another swap of the program at work",
       [&] {
         dir_.write("stage/files/fernhollow", reportingScript(marker_));
         holdAsAnotherSwap(target_);
       },
       "another update of \"" + target_.string() + "\" is under way", [&] { otherSwap = {}; }},
      // Past its renames, a swap of an install without a window program
      // holds only the program's previous copy.
      {"another swap of the program at work, past its renames",
       [&] {
         dir_.write("stage/files/fernhollow", reportingScript(marker_));
         std::filesystem::remove(window_);
         // A copy has an inode of its own, so the lock taken on it is not also a lock on the
         // target. With a hard link this case would be the same as the one before.
         std::filesystem::copy_file(target_, install_ / ".fernhollow.previous");
         holdAsAnotherSwap(install_ / ".fernhollow.previous");
       },
       "another update of \"" + target_.string() + "\" is under way", [&] { otherSwap = {}; }},
  };
  // The window program is replaced, the program then refuses its rename: the
  // old window program goes back beside it. Only root can make a file so.
  if (root) {
    // The message shows that the failure came at the program's rename, after the window program
    // had been replaced. The identity check in the loop then requires the very same old window
    // file to be back, not a copy of it.
    cases.push_back({"an installed program that cannot be replaced",
                     [this] {
                       dir_.write("stage/files/fernhollow", reportingScript(marker_));
                       ASSERT_TRUE(setImmutable(target_, true));
                     },
                     "replace \"" + target_.string() + "\": operation not permitted",
                     [this] { setImmutable(target_, false); }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(staged_.parent_path());
    std::filesystem::create_directories(staged_.parent_path());
    dir_.write("stage/files/fernhollow-window", kNewWindow);
    // remove_all, because an earlier case may have left a folder at this path.
    std::filesystem::remove_all(window_);
    dir_.write("install/fernhollow-window", kOldWindow);
    std::filesystem::remove(install_ / ".fernhollow.previous");
    std::filesystem::remove(marker_);
    c.arrange();
    // Recorded after arrange, so the obstacle itself, such as a folder, a link or a previous copy,
    // belongs to the state that the swap must leave unchanged.
    const std::vector<std::string> before = installFolder();
    // Device and inode are compared rather than contents, so a window program that was replaced
    // and then rewritten with the same text would be noticed. Links are followed: in the case with
    // a link this is the target's identity.
    const std::optional<FileId> windowBefore = fileIdOf(window_);

    auto result = replaceAndStart(plan());
    // Must be read before undo, which joins the helper thread. After the join the flag is true
    // whether or not the swap waited.
    const bool otherSwapWasDone = otherSwapDone;
    // Runs before any assertion can end the test, so a failure leaves no read-only folder,
    // immutable file or lowered limit behind.
    c.undo();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->outcome, SwapOutcome::NotApplied);
    EXPECT_TRUE(result->reason.starts_with(c.message)) << result->reason;
    EXPECT_EQ(readFile(target_), script("old", marker_));
    EXPECT_EQ(fileIdOf(window_), windowBefore);
    EXPECT_EQ(installFolder(), before);
    // No version follows the word: the program was not told of a rollback, because none took
    // place.
    EXPECT_EQ(awaitFile(marker_), "old\n") << "the unchanged program started again";
    // Chosen by the case's name, so a case that should get this check must keep the beginning
    // "another swap". The other swap holds its lock for 500 ms, well within the plan's limit of 10
    // s.
    if (c.name.starts_with("another swap")) {
      EXPECT_TRUE(otherSwapWasDone) << "it started once the other swap had finished";
    }
    EXPECT_EQ(rollbacks_, 0);
  }
  if (!root)
    std::cout << "not root: the read-only folder lacks write permission; no immutable program\n";
}

// A quit by signal: the swap puts the new pair in place, starts nothing and
// marks it; clean-ups leave the previous copies alone; the next start checks
// the new version as the swap would have: kept once up, else the previous
// pair back and started.
TEST_F(ReplaceTest, AnUnconfirmedPairIsCheckedByItsNextStart) {
  struct Case {
    const char* name;
    std::string program;  // the new version
    // What checkUnconfirmedPair must give: 0 when the new version came up, 1 when the previous
    // pair was put back. It is dereferenced below, so each case has to set it.
    std::optional<int> status;
    std::string started;  // what the marker says afterwards
  };
  // Echoing "$@" shows that the arguments given to the check reach the started program.
  const std::string comesUp = answeringVersion("echo new \"$@\" > '" + marker_.string() +
                                               "'\necho up >&$" + kHealthFdVar + "\n");
  for (const Case& c :
       {Case{"a new version that comes up", comesUp, 0, "new --preferences\n"},
        Case{"a new version that does not", answeringVersion("exit 3\n"), 1, "old 0.0.5\n"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(marker_);
    dir_.write("install/fernhollow", script("old", marker_));
    dir_.write("install/fernhollow-window", kOldWindow);
    dir_.write("stage/files/fernhollow", c.program);
    std::filesystem::permissions(staged_, std::filesystem::perms(0755));
    // Moves the cache into the temporary folder, so the record of a rolled-back version is written
    // there and not in the cache of the user running the test.
    base::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir_.path() / "cache").string());
    ASSERT_FALSE(preparePrivateFolder(dir_.path() / "cache" / "Fernhollow" / "updates"));
    // checkUnconfirmedPair takes no plan and so no limit; this shortens its wait to 3000 ms.
    base::testing::ScopedEnv limit(kHealthLimitVar, "3000");

    SwapPlan p = plan();
    p.relaunch = false;
    auto result = replaceAndStart(p);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->outcome, SwapOutcome::Unconfirmed) << result->reason;
    // In sorted order: '-' comes before '.', so the window program's previous copy is ahead of the
    // program's.
    const std::vector<std::string> unconfirmed = {".fernhollow-window.previous",
                                                  ".fernhollow.previous", ".fernhollow.unconfirmed",
                                                  "fernhollow", "fernhollow-window"};
    EXPECT_EQ(installFolder(), unconfirmed);
    EXPECT_EQ(readFile(target_), c.program) << "the new version is in place";
    EXPECT_EQ(readFile(window_), kNewWindow);
    EXPECT_EQ(readFile(install_ / ".fernhollow.unconfirmed"), "0.0.5\n");
    // That nothing was started can only be seen by waiting: a program started by mistake gets 300
    // ms to write its marker.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(marker_)) << "nothing was started";

    // What any start does first leaves the copies for the check.
    std::filesystem::create_directories(dir_.path() / "root");
    removeLeftovers(dir_.path() / "root", target_);
    EXPECT_EQ(installFolder(), unconfirmed);
    {
      // Both variables have to be unset, since either one would name a display. They are unset
      // only for this block.
      base::testing::ScopedEnv noX("DISPLAY", std::nullopt);
      base::testing::ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
      EXPECT_EQ(checkUnconfirmedPair(target_, {"--preferences"}), std::nullopt)
          << "a start without a display cannot tell";
      EXPECT_EQ(installFolder(), unconfirmed);
    }

    // Only has to be set; the scripts open no window, so no display needs to exist under this
    // name.
    base::testing::ScopedEnv display("DISPLAY", ":unconfirmed-test");
    base::ScopedLogCapture log;
    // With the first case the new program reports up: status 0, marker "new --preferences", the
    // new pair kept and no version recorded as rolled back. With the second it exits with 3:
    // status 1, the old pair back, marker "old 0.0.5" and 0.0.5 recorded.
    EXPECT_EQ(checkUnconfirmedPair(target_, {"--preferences"}), c.status);
    EXPECT_EQ(awaitFile(marker_), c.started);
    EXPECT_EQ(installFolder(), kPair);
    EXPECT_EQ(readFile(target_), *c.status == 0 ? c.program : script("old", marker_));
    EXPECT_EQ(readFile(window_), *c.status == 0 ? kNewWindow : kOldWindow);
    EXPECT_EQ(rolledBackVersion(dir_.path() / "cache" / "Fernhollow" / "updates"),
              *c.status == 0 ? "" : "0.0.5");
    // The first check has removed the mark, whichever way it went, so a later start finds nothing
    // to check.
    EXPECT_EQ(checkUnconfirmedPair(target_, {}), std::nullopt) << "checked once";
    ASSERT_FALSE(log.lines().empty());
    // Only the first line is compared, since those after it depend on the outcome.
    EXPECT_EQ(
        log.lines().front(),
        "auto-update: version 0.0.5 was put in place at the last quit; checking that it comes up");
  }
}

// A swap asked to stop (a signal) starts nothing more: the new pair stays in
// place, unconfirmed, and a new version already started is ended.
TEST_F(ReplaceTest, ASwapAskedToStopStartsNothingMore) {
  const auto pidFile = dir_.path() / "new-pid";
  struct Case {
    const char* name;
    std::string program;
    std::chrono::milliseconds stopAfter;
  };
  // The first program answers --version because a swap that starts nothing asks for it before it
  // puts the pair in place. The second has no such answer and is simply started; its 500 ms give
  // it time to record its process id before the stop arrives.
  for (const Case& c :
       {Case{"asked before the start", answeringVersion("echo new > '" + marker_.string() + "'\n"),
             0ms},
        Case{"asked while the new version comes up",
             "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec sleep 60\n", 500ms}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(marker_);
    std::filesystem::remove(pidFile);
    // An unconfirmed pair keeps these three files on purpose, so the pass before has left them
    // here.
    for (const char* copy :
         {".fernhollow.previous", ".fernhollow-window.previous", ".fernhollow.unconfirmed"})
      std::filesystem::remove(install_ / copy);
    dir_.write("install/fernhollow", script("old", marker_));
    dir_.write("install/fernhollow-window", kOldWindow);
    dir_.write("stage/files/fernhollow", c.program);
    std::filesystem::permissions(staged_, std::filesystem::perms(0755));
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    // Stands in for a signal: one byte in the pipe makes stopFd readable.
    std::jthread signal([&] {
      std::this_thread::sleep_for(c.stopAfter);
      ASSERT_EQ(::write(stop[1], "s", 1), 1);
    });
    // Joining here makes sure the byte is in the pipe before the swap begins, so the stop is seen
    // before anything is started.
    if (c.stopAfter == 0ms) signal.join();
    SwapPlan p = plan();
    p.stopFd = stop[0];
    const auto started = std::chrono::steady_clock::now();
    auto result = replaceAndStart(p);
    // Assigning an empty thread joins the old one. This must come before the pipe is closed, or
    // the thread could write to a closed descriptor or to one reused for another file.
    signal = {};
    ::close(stop[0]);
    ::close(stop[1]);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->outcome, SwapOutcome::Unconfirmed) << result->reason;
    // The plan's limit is 10 s, so an end within 5 s shows that the stop cut the wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "it did not wait out the limit";
    EXPECT_EQ(readFile(target_), c.program);
    EXPECT_EQ(readFile(install_ / ".fernhollow.unconfirmed"), "0.0.5\n");
    EXPECT_TRUE(std::filesystem::exists(install_ / ".fernhollow.previous"));
    if (const std::string pid = readFile(pidFile); !pid.empty()) {
      EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the started new version was ended";
    } else {
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(std::filesystem::exists(marker_)) << "nothing was started";
    }
    EXPECT_EQ(rollbacks_, 0);
  }
}

// Without a start to check it, a new program that does not even answer
// --version is not put in place; an update that cannot be put in place
// after the pair was marked leaves neither the mark nor the copies.
TEST_F(ReplaceTest, WithoutAStartAnUpdateThatCannotBePutInPlaceLeavesTheInstallAsItWas) {
  struct Case {
    std::string name;
    std::string program;
    // Compared as a whole, unlike the beginnings and parts of reasons compared in the tests above.
    std::string reason;
    bool immutableWindow = false;  // the installed window program cannot be replaced
  };
  std::vector<Case> cases = {
      {"a library missing", "#!/bin/sh\nexit 127\n",
       "the new version does not start: its --version exited with status 127"},
      {"a crash", "#!/bin/sh\nkill -SEGV $$\n",
       "the new version does not start: ended by signal 11"},
      {"not a program", "not a program", "the new version does not start: exec format error"}};
  // Only root can make a file so.
  if (::geteuid() == 0) {
    // This program passes the --version question, so the swap gets as far as marking the pair and
    // fails only when it replaces the window program. The mark and the previous copies then have
    // to be taken away again.
    cases.push_back({"an installed window program that cannot be replaced",
                     answeringVersion("exit 0\n"),
                     "replace \"" + window_.string() + "\": operation not permitted", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("stage/files/fernhollow", c.program);
    std::filesystem::permissions(staged_, std::filesystem::perms(0755));
    if (c.immutableWindow) {
      ASSERT_TRUE(setImmutable(window_, true));
    }
    SwapPlan p = plan();
    p.relaunch = false;
    auto result = replaceAndStart(p);
    // Undone before the first assertion that can end the test, since an immutable file could not
    // be removed with the temporary folder.
    if (c.immutableWindow) setImmutable(window_, false);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->outcome, SwapOutcome::NotApplied);
    EXPECT_EQ(result->reason, c.reason);
    EXPECT_EQ(readFile(target_), script("old", marker_));
    EXPECT_EQ(readFile(window_), kOldWindow);
    EXPECT_EQ(installFolder(), kPair);
    std::this_thread::sleep_for(200ms);
    // Covers both programs: the new one must not run, and the old one is not started again either,
    // because the plan says relaunch = false.
    EXPECT_FALSE(std::filesystem::exists(marker_)) << "nothing was started";
  }
}

// A swap cut short after marking the pair, before it replaced the program:
// the next start drops the mark and puts the pair right.
TEST_F(ReplaceTest, AMarkBesideAProgramThatWasNeverReplacedIsDropped) {
  // A hard link makes the previous copy and the target the same file, as they are before a new
  // program is renamed over the target. The window program below is one step further: its old text
  // is in the previous copy and the new one is installed.
  std::filesystem::create_hard_link(target_, install_ / ".fernhollow.previous");
  dir_.write("install/.fernhollow-window.previous", kOldWindow);
  dir_.write("install/fernhollow-window", kNewWindow);
  dir_.write("install/.fernhollow.unconfirmed", "0.0.5\n");
  // Without a display the check also gives none, so one is set to make sure that the result comes
  // from the state of the pair.
  base::testing::ScopedEnv display("DISPLAY", ":unconfirmed-test");
  EXPECT_EQ(checkUnconfirmedPair(target_, {}), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(install_ / ".fernhollow.unconfirmed"));
  EXPECT_EQ(readFile(window_), kOldWindow) << "the old program's window program is back";
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(marker_)) << "nothing was started";
}

// Every state the swap passes through, as a crash at that moment would
// leave it (no lock survives a crash), must come out of the next start's
// clean-up as a whole pair: both old, or both new. An old program beside a
// new window program would refuse to show its window.
struct CrashCase {
  std::string name;
  bool newVersionComesUp;
  bool hadWindow;
};

// Found by googletest through argument-dependent lookup, so it must stay in the namespace of
// CrashCase. It makes a failure show the case's name instead of the object's bytes.
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class CrashDuringSwapTest : public ReplaceTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashDuringSwapTest, EveryStateComesBackAsAWholePair) {
  const CrashCase& c = GetParam();
  if (!c.hadWindow) std::filesystem::remove(window_);
  const std::string oldProgram = readFile(target_);
  const std::string newProgram = c.newVersionComesUp ? reportingScript(marker_) : "#!/bin/sh\nexit 3\n";
  dir_.write("stage/files/fernhollow", newProgram);
  std::vector<std::filesystem::path> states;
  SwapPlan p = plan();
  // Called by the swap after each change, while it still holds its locks. The copies are new files
  // without any lock, which is how a crash would leave the originals.
  p.afterChange = [&] {
    const auto copy = dir_.path() / ("state-" + std::to_string(states.size() + 1));
    std::filesystem::create_directories(copy);
    for (const std::string& name : namesIn(install_)) {
      std::filesystem::copy_file(install_ / name, copy / name);
    }
    states.push_back(copy);
  };
  auto result = replaceAndStart(p);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->outcome,
            c.newVersionComesUp ? SwapOutcome::Updated : SwapOutcome::RolledBack);
  awaitFile(marker_);
  // Guards the loop below, which would pass without checking anything if the callback were never
  // called.
  ASSERT_GE(states.size(), 4u);

  bool sawNewWindowBesideOldProgram = false;
  // What the first state after the new program's last showed: a rollback
  // puts the program back before its window program.
  std::optional<bool> rollbackBeganWithTheProgram;
  bool lastWasNew = false;
  std::filesystem::create_directories(dir_.path() / "root");
  for (const auto& state : states) {
    SCOPED_TRACE(state.filename().string());
    // The state has to be examined before removeLeftovers, which repairs the folder in place and
    // so removes the evidence of the order of steps.
    const bool oldBesideNewWindow = readFile(state / "fernhollow") == oldProgram &&
                                    readFile(state / "fernhollow-window") == kNewWindow;
    sawNewWindowBesideOldProgram |= oldBesideNewWindow;
    // Tests whether a value was recorded, not whether it is true, so the first one stays. In a
    // rollback the states go from new program with new window program to old program with new
    // window program, which records true. Had the window program gone back first, the program
    // would still be new here and false would be recorded.
    if (lastWasNew && !rollbackBeganWithTheProgram)
      rollbackBeganWithTheProgram = oldBesideNewWindow;
    // Updated only after the check above, which needs to know what the state before this one
    // showed.
    lastWasNew = readFile(state / "fernhollow") == newProgram;
    // The staging root given here is an empty folder, so the clean-up has only the pair to work
    // on.
    removeLeftovers(dir_.path() / "root", state / "fernhollow");
    const std::string program = readFile(state / "fernhollow");
    const std::string window = readFile(state / "fernhollow-window");
    // Which pair is expected follows from the program the clean-up left: a new program needs the
    // new window program beside it, an old one the old.
    if (program == newProgram) {
      EXPECT_EQ(window, kNewWindow);
      EXPECT_EQ(namesIn(state), kPair);
    } else {
      EXPECT_EQ(program, oldProgram);
      if (c.hadWindow) {
        EXPECT_EQ(window, kOldWindow);
        EXPECT_EQ(namesIn(state), kPair);
      } else {
        // An old program from before the window program never starts it.
        EXPECT_TRUE(namesIn(state) == kPair || namesIn(state) == std::vector<std::string>{"fernhollow"});
      }
    }
  }
  EXPECT_TRUE(sawNewWindowBesideOldProgram) << "the window program is replaced first";
  if (!c.newVersionComesUp) {
    // Compared with true rather than tested for a value, so this fails as well when no state
    // followed one with the new program.
    EXPECT_EQ(rollbackBeganWithTheProgram, true) << "the program is put back first";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, CrashDuringSwapTest,
    ::testing::Values(CrashCase{"Updated", true, true}, CrashCase{"RolledBack", false, true},
                      CrashCase{"UpdatedWithoutAWindowProgramBefore", true, false},
                      CrashCase{"RolledBackWithoutAWindowProgramBefore", false, false}),
    [](const auto& info) { return info.param.name; });

TEST(HealthChannelTest, IsTakenCloseOnExecAndReportsOnce) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The write end's number is passed on in the variable, the way a started program learns of its
  // channel.
  base::testing::ScopedEnv channel(kHealthFdVar, std::to_string(ends[1]));
  adoptHealthChannel();
  EXPECT_FALSE(std::getenv(kHealthFdVar)) << "children do not see it";
  EXPECT_NE(::fcntl(ends[1], F_GETFD) & FD_CLOEXEC, 0) << "children do not inherit it";
  reportStarted();
  reportStarted();
  char buffer[16] = {};
  // The buffer has room for a second report, so exactly 3 bytes show that the second call wrote
  // nothing. It is filled with zeros beforehand, which ends the text for the comparison below.
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer), "up\n");
  // A read gives 0 only once no write end is open any more. If the report left the channel open,
  // this read would block.
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 0) << "the channel was closed after the report";
  ::close(ends[0]);
}

TEST(HealthChannelTest, TheLimitIsTwentySecondsUnlessATestShortensIt) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::milliseconds limit;
  };
  // A value counts only when all of it is a positive number: "250" gives 250 ms, while "0", "-5"
  // and "9x" fall back to 20 s. "9x" is not read as 9.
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
  // The first call logs the version and removes the variable, so the second has nothing to log and
  // programs started later are not told of it.
  EXPECT_FALSE(runSwapIfRequested().has_value());
  EXPECT_FALSE(runSwapIfRequested().has_value());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"auto-update: the update to version 0.0.5 was rolled back"});
  EXPECT_FALSE(std::getenv(kRolledBackVar));
}

// Gives -1 when the start fails. Callers must check for that before using the id, because kill
// with -1 would signal every process the user is allowed to signal.
pid_t spawnSleep(const char* seconds) {
  pid_t pid = 0;
  char program[] = "/bin/sleep";
  // The argument array takes pointers to modifiable characters, so the constant text is copied
  // into a string of its own.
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
  // The child is reaped only after this, so waitForExit has to notice the end of a process that
  // still has its entry in the process table. Returning within 5 s, against a timeout of 10 s,
  // shows that it noticed the exit and did not just run out of time.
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
  // The script writes to a temporary name and then renames the file, so once the final name exists
  // its content is complete and the loop below can wait for existence alone.
  const std::string program = dir.write(
      "swap.sh", "#!/bin/sh\nenv | grep '^FERNHOLLOW_UPDATE_SWAP' | sort > '" + envFile.string() +
                     ".tmp'\n"
                     "mv '" +
                     envFile.string() + ".tmp' '" + envFile.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  // A value left over from an earlier swap must be replaced by the one in the request.
  base::testing::ScopedEnv stale(kSwapFolderVar, "/stale");
  // relaunch keeps its default of true, and the list expected below then has no
  // FERNHOLLOW_UPDATE_SWAP_RELAUNCH.
  ASSERT_TRUE(startSwap({.program = program,
                          .stageFolder = "/cache/stage-1",
                          .target = "/opt/app",
                          .targetId = {.dev = 7, .ino = 99},
                          .version = "0.0.5",
                          .waitFor = 42})
                  .has_value());
  // startSwap returns without waiting for the process it started, so the file may appear later.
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
  // Puts this user's staging root inside the temporary folder, which leaves "precious" outside it.
  base::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "cache").string());
  std::filesystem::create_directory(dir.path() / "precious");
  const std::string precious = dir.write("precious/file", "keep me");
  const std::string target = dir.write("app", "program");
  base::testing::ScopedEnv folder(kSwapFolderVar, (dir.path() / "precious").string());
  // Process 1 does not end while the system runs. The refusal therefore has to come before the
  // wait for the old process, or the test would sit through that wait.
  base::testing::ScopedEnv pid(kSwapPidVar, "1");
  base::testing::ScopedEnv targetVar(kSwapTargetVar, target);
  // The 2 tells main to exit with a failure; none would have let the program go on as a normal
  // run.
  EXPECT_EQ(runSwapIfRequested(), 2);
  EXPECT_EQ(readFile(precious), "keep me");
  EXPECT_EQ(readFile(target), "program");
  EXPECT_FALSE(std::getenv(kSwapFolderVar)) << "the started program must not swap again";
}

}  // namespace
}  // namespace desktop::selfupdate
