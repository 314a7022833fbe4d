/*
 * Checks the staging code against real folders, file times, locks and child processes, each case
 * in its own temporary folder. The first tests settle where stages live and how a stage is told
 * from other folders. The larger ones lay out what dead, running and half-finished updates leave
 * on disk, call removeLeftovers once, and compare what remains. LockHolder supplies the "still in
 * use" side by locking from another process, and setAge supplies the passing of time, so a test
 * must write a folder's files before it sets the folder's age.
 */
#include "apps/desktop/updates/engine/staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

// POSIX leaves this declaration to the program. LockHolder passes it on so that the started flock
// can find `sleep` through PATH.
extern char** environ;

namespace desktop::selfupdate {
namespace {

using base::testing::ScopedEnv;

// One environment and the folder it must give. Unset and empty are separate inputs, and both must
// fall through to HOME, as a relative XDG_CACHE_HOME does: "relative/cache" with "/home/u" gives
// "/home/u/.cache/Fernhollow/updates". The ".cache" part is added under HOME only; "/x/cache" is
// used as it is.
struct RootCase {
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::string root;  // empty: no root
};

class StagingRootTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(StagingRootTest, FollowsTheCacheFolderRules) {
  ScopedEnv xdg("XDG_CACHE_HOME", GetParam().xdg);
  ScopedEnv home("HOME", GetParam().home);
  auto root = defaultStagingRoot();
  // An empty `root` asks for the error, so a row cannot expect an empty path as a successful
  // result.
  if (GetParam().root.empty()) {
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().message(),
              "no cache folder for updates: neither XDG_CACHE_HOME nor HOME is an absolute path");
  } else {
    ASSERT_TRUE(root.has_value()) << root.error().message();
    EXPECT_EQ(*root, GetParam().root);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, StagingRootTest,
    ::testing::Values(RootCase{"/x/cache", "/home/u", "/x/cache/Fernhollow/updates"},
                      RootCase{"relative/cache", "/home/u", "/home/u/.cache/Fernhollow/updates"},
                      RootCase{"", "/home/u", "/home/u/.cache/Fernhollow/updates"},
                      RootCase{std::nullopt, "/home/u", "/home/u/.cache/Fernhollow/updates"},
                      RootCase{std::nullopt, std::nullopt, ""}, RootCase{"", "relative", ""}));

// Reads the permission bits of the path itself, not of a link's target. The mask keeps the set-id
// and sticky bits, so a match with 0700 also shows that none of those is set. If lstat fails, the
// zeroed struct gives 0, which fails such a comparison.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PrivateFolderTest, MakesTheFolderAndItsParentsAndKeepsItPrivate) {
  base::testing::TempDir dir;
  const auto root = dir.path() / "cache" / "Fernhollow" / "updates";
  // The returned error is true when something went wrong, so ASSERT_FALSE means success here.
  ASSERT_FALSE(preparePrivateFolder(root));
  EXPECT_EQ(modeOf(root), 0700u);
  // Opens the existing folder to 0777. The second call must narrow it to 0700 again, not merely
  // accept that the folder is there.
  std::filesystem::permissions(root, std::filesystem::perms::all);
  ASSERT_FALSE(preparePrivateFolder(root));
  EXPECT_EQ(modeOf(root), 0700u);
}

TEST(PrivateFolderTest, RefusesALinkOrAFile) {
  base::testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "elsewhere");
  // The link leads to a real directory, so a check that followed links would accept it. The
  // refusal has to come from looking at the link itself.
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "link");
  dir.write("file", "x");
  for (const char* name : {"link", "file"}) {
    base::Error err = preparePrivateFolder(dir.path() / name);
    EXPECT_EQ(err.message(), "the update staging folder \"" + (dir.path() / name).string() +
                                 "\" is not a directory");
  }
}

TEST(StageFolderTest, MakesFreshPrivateFoldersThatTheSwapWillRecognise) {
  base::testing::TempDir dir;
  auto a = makeStageFolder(dir.path());
  auto b = makeStageFolder(dir.path());
  // Both results are checked before the first `->`, since a failed one has no folder to look at.
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->path(), b->path());
  EXPECT_EQ(modeOf(a->path()), 0700u);
  EXPECT_TRUE(isStageFolder(dir.path(), a->path()));

  // Each refusal below breaks one condition: "other" has the wrong name, "stage-link" is a link to
  // a real stage, "stage-nested" lies one level too deep, "stage-missing" does not exist, and
  // "stage-relative" is not under the root. The last line turns it round: a real stage is refused
  // when asked about under another root.
  std::filesystem::create_directory(dir.path() / "other");
  std::filesystem::create_directory_symlink(a->path(), dir.path() / "stage-link");
  std::filesystem::create_directories(a->path() / "stage-nested");
  EXPECT_FALSE(isStageFolder(dir.path(), dir.path() / "other"));
  EXPECT_FALSE(isStageFolder(dir.path(), dir.path() / "stage-link"));
  EXPECT_FALSE(isStageFolder(dir.path(), a->path() / "stage-nested"));
  EXPECT_FALSE(isStageFolder(dir.path(), dir.path() / "stage-missing"));
  EXPECT_FALSE(isStageFolder(dir.path(), std::filesystem::path("stage-relative")));
  EXPECT_FALSE(isStageFolder(dir.path() / "other", a->path()));
}

// Holds the flock of a file from another process (util-linux's flock) until
// destroyed. flock runs its command as a child, so both are put in a process
// group of their own and ended together: a sleep left behind would hold the
// test's output open for its whole minute.
class LockHolder {
 public:
  // Returns once the lock is seen to be held, so a test can go straight on to the code that must
  // respect it. If that takes more than 10 seconds the test is marked failed but still runs on.
  explicit LockHolder(const std::filesystem::path& file) {
    const std::string path = file.string();
    // posix_spawn takes pointers to non-const char, which string literals do not convert to, hence
    // the local arrays.
    char flock[] = "/usr/bin/flock";
    char exclusive[] = "-x";
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {flock, exclusive, const_cast<char*>(path.c_str()), sleep, seconds, nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group whose id is the child's own process id, which is what lets the
    // destructor address the group as -pid_. The setting counts only with the flag on the next
    // line.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // The id is unspecified after a failed spawn, so it is set back to -1 for the destructor's
    // check.
    if (posix_spawn(&pid_, flock, nullptr, &attr, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    // Held once our own attempt fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // A fresh open gives a lock attempt of its own, and closing it gives back a lock that the
      // attempt did get. flock is started without its non-blocking option, so if it meets this
      // probe it waits for the lock instead of giving up.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
      if (fd >= 0) ::close(fd);
      if (held) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the other process did not take the lock of " << path;
  }
  ~LockHolder() {
    // Only a real id may be negated: with -1, kill would be sent to process 1. The negative id
    // reaches flock and its sleep together, and waitpid then reaps flock, the direct child.
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// Sets both access and modification time to `age` ago, in whole seconds, on the path itself even
// if it is a link. Adding a file to a folder renews the folder's modification time, so this comes
// after the last write into it.
void setAge(const std::filesystem::path& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const timespec times[2] = {
      {.tv_sec = std::chrono::system_clock::to_time_t(when), .tv_nsec = 0},
      {.tv_sec = std::chrono::system_clock::to_time_t(when), .tv_nsec = 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(LeftoversTest, RemovesWhatNoLiveProcessHoldsAndKeepsTheRest) {
  // Declared first and so destroyed last: the lock holders further down end their processes before
  // the folder is removed.
  base::testing::TempDir dir;
  const auto root = dir.path() / "updates";
  const auto install = dir.path() / "install";
  std::filesystem::create_directories(root);
  std::filesystem::create_directories(install);
  const auto executable = install / "fernhollow";
  dir.write("install/fernhollow", "program");

  // Stages: one whose maker died mid-download, one a running copy holds, one
  // a running copy has held for longer than the grace of a stage without a
  // lock file, one held by this process, two without a lock file yet (just
  // made, and 50 s old: inside the one-minute grace), two old without a lock
  // file (70 s: past the grace; and 5 minutes), one emptied by a removal cut
  // short, and a folder that is not a stage.
  std::filesystem::path dead, heldElsewhere, heldLong, heldHere, young, old;
  {
    // The inner block destroys the stage object but keeps its path, which leaves a stage that
    // nobody holds. `mine` below stays in scope to the end and is therefore the stage held by this
    // process.
    auto made = makeStageFolder(root);
    ASSERT_TRUE(made.has_value());
    dead = made->path();
  }
  dir.write((std::filesystem::relative(dead, dir.path()) / "archive.zip").string(),
            std::string(10000, 'z'));
  {
    auto made = makeStageFolder(root);
    ASSERT_TRUE(made.has_value());
    heldElsewhere = made->path();
  }
  // The lock is taken only after the block above has let go of it, otherwise the other process
  // would wait for this one.
  LockHolder holder(heldElsewhere / kStageLockFile);
  {
    auto made = makeStageFolder(root);
    ASSERT_TRUE(made.has_value());
    heldLong = made->path();
  }
  LockHolder longHolder(heldLong / kStageLockFile);
  // Both the lock file and the folder are made old, so that neither one's age can be what saves
  // this stage; only the lock is left to do so.
  setAge(heldLong / kStageLockFile, std::chrono::minutes(5));
  setAge(heldLong, std::chrono::minutes(5));
  auto mine = makeStageFolder(root);
  ASSERT_TRUE(mine.has_value());
  heldHere = mine->path();
  // From here the stages are made by hand and get no lock file, so their age and content decide.
  young = root / "stage-young1";
  old = root / "stage-old123";
  const auto emptied = root / "stage-empty1";
  const auto inGrace = root / "stage-grace1";
  const auto pastGrace = root / "stage-grace2";
  std::filesystem::create_directories(young);
  // The file matters: `emptied` is just as new and has no lock file either, yet it must go because
  // nothing is in it.
  dir.write((std::filesystem::relative(young, dir.path()) / "archive.zip").string(), "1");
  for (const auto& stage : {inGrace, pastGrace}) {
    std::filesystem::create_directories(stage);
    dir.write((std::filesystem::relative(stage, dir.path()) / "archive.zip").string(), "123");
  }
  setAge(inGrace, std::chrono::seconds(50));
  setAge(pastGrace, std::chrono::seconds(70));
  std::filesystem::create_directories(old);
  std::filesystem::create_directories(emptied);
  dir.write((std::filesystem::relative(old, dir.path()) / "archive.zip").string(), "12345");
  setAge(old, std::chrono::minutes(5));
  std::filesystem::create_directories(root / "keep-me");

  // Swap temporaries: two left by a killed swap, one a running swap holds,
  // and files of another program.
  dir.write("install/.fernhollow.update-Xy12Zz", "half");
  dir.write("install/.fernhollow.previous", "older program");
  dir.write("install/.fernhollow.previous-Ab34Cd", "in use");
  LockHolder swap(install / ".fernhollow.previous-Ab34Cd");
  dir.write("install/.other.update-Xy12Zz", "not ours");
  // The same of the window program beside it.
  dir.write("install/fernhollow-window", "window program");
  dir.write("install/.fernhollow-window.update-Qw12Er", "half a window");
  dir.write("install/.fernhollow-window.previous-Ty34Ui", "in use too");
  LockHolder windowSwap(install / ".fernhollow-window.previous-Ty34Ui");

  const Leftovers removed = removeLeftovers(root, executable);
  // The seven are the paths in the `gone` list below. Their bytes are 10000 for `dead`, 5 for
  // `old`, 3 for `pastGrace`, then 4, 13 and 13 for the three swap files; `emptied` counts as an
  // entry but adds no bytes.
  EXPECT_EQ(removed.entries, 7);
  EXPECT_EQ(removed.bytes, 10000u + 5u + 3u + 4u + 13u + 13u);
  for (const auto& gone :
       {dead, old, pastGrace, emptied, install / ".fernhollow.update-Xy12Zz",
        install / ".fernhollow.previous", install / ".fernhollow-window.update-Qw12Er"}) {
    EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  }
  for (const auto& kept :
       {heldElsewhere, heldLong, heldHere, young, inGrace, root / "keep-me", executable,
        install / ".fernhollow.previous-Ab34Cd", install / ".other.update-Xy12Zz",
        install / "fernhollow-window", install / ".fernhollow-window.previous-Ty34Ui"}) {
    EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
  }
}

// Beside the program, only the names a swap makes go; the user's own files
// that merely look alike stay, and so does a swap's name owned by another
// user (a row only root can set up).
TEST(LeftoversTest, RemovesExactlyTheNamesTheSwapMakes) {
  struct Case {
    std::string name;
    bool removed;
    // Rows that name no owner belong to the user running the test.
    uid_t owner = ::geteuid();
  };
  // A name must match to its end. After the dash exactly six characters are accepted: "Ab34C" is
  // one short, "Ab34Cde" one long, and "Ab34C." has six but ends in a dot. The previous copy may
  // also have no suffix at all, while ".bak" or "~" after a valid name makes it the user's file.
  for (const Case& c : {Case{".fernhollow.previous", true},
                        Case{".fernhollow.previous.bak", false},
                        Case{".fernhollow.previous-Ab34Cd", true},
                        Case{".fernhollow.previous-Ab34C", false},
                        Case{".fernhollow.previous-Ab34Cde", false},
                        Case{".fernhollow.previous-Ab34C.", false},
                        Case{".fernhollow.update-Xy12Zz", true},
                        Case{".fernhollow.update-Xy12Z", false},
                        Case{".fernhollow.update-Xy12Zz.bak", false},
                        Case{".fernhollow.updates", false},
                        Case{".fernhollow-window.update-Qw12Er", true},
                        Case{".fernhollow-window.update-Qw12E", false},
                        Case{".fernhollow-window.previous-Ty34Ui", true},
                        Case{".fernhollow-window.previous.bak", false},
                        Case{".fernhollow-window.previous-Ty34Ui~", false},
                        Case{".fernhollow.update-Ot12Hr", false, 65534}}) {
    SCOPED_TRACE(c.name);
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;
    // A new folder for each row, so the number of entries removed can only be 0 or 1.
    base::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "install");
    std::filesystem::create_directories(dir.path() / "root");
    dir.write("install/fernhollow", "program");
    dir.write("install/fernhollow-window", "window program");
    dir.write("install/" + c.name, "the user's own");
    ASSERT_EQ(::chown((dir.path() / "install" / c.name).c_str(), c.owner, c.owner), 0);
    const Leftovers removed =
        removeLeftovers(dir.path() / "root", dir.path() / "install" / "fernhollow");
    EXPECT_EQ(std::filesystem::exists(dir.path() / "install" / c.name), !c.removed);
    EXPECT_EQ(removed.entries, c.removed ? 1 : 0);
  }
}

// What a swap cut short leaves beside the program, and the pair the next
// start makes of it. "old"/"new" are the main program's versions, "OLD"/"NEW"
// the window program's.
struct CutShortCase {
  // Also serves as the test's name suffix, so it has to be unique and made of letters and digits.
  std::string name;
  std::map<std::string, std::string> files;  // "=name": a hard link to that file
  bool held;                                   // a running swap holds the copies
  // The complete content of the install folder afterwards; a copy left over fails the case just as
  // a missing program does.
  std::map<std::string, std::string> after;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const CutShortCase& c, std::ostream* out) { *out << c.name; }

class CutShortSwapTest : public ::testing::TestWithParam<CutShortCase> {};

TEST_P(CutShortSwapTest, TheNextStartMakesAWholePairOfIt) {
  base::testing::TempDir dir;
  const auto install = dir.path() / "install";
  std::filesystem::create_directories(install);
  std::filesystem::create_directories(dir.path() / "root");
  // Plain files come first because a link needs its target. One pass would not do: the map is
  // sorted, and ".fernhollow.previous" comes before the "fernhollow" it links to.
  for (const auto& [name, content] : GetParam().files) {
    if (!content.starts_with('=')) dir.write("install/" + name, content);
  }
  for (const auto& [name, content] : GetParam().files) {
    if (content.starts_with('='))
      std::filesystem::create_hard_link(install / content.substr(1), install / name);
  }
  // Held by pointer because a copied LockHolder would share the process id, and the first copy
  // destroyed would end the process for both.
  std::vector<std::unique_ptr<LockHolder>> holders;
  if (GetParam().held) {
    for (const char* copy : {".fernhollow.previous", ".fernhollow-window.previous"}) {
      // flock creates a file that is missing, which would change the state under test.
      if (std::filesystem::exists(install / copy))
        holders.push_back(std::make_unique<LockHolder>(install / copy));
    }
  }

  // The returned counts are not looked at; these cases are judged by the files alone.
  removeLeftovers(dir.path() / "root", install / "fernhollow");
  std::map<std::string, std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(install)) {
    std::ifstream in(entry.path());
    // A hard link reads as the content of its target, so "=fernhollow" in `files` appears as "old"
    // in `after`.
    after[entry.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(after, GetParam().after);
}

using Files = std::map<std::string, std::string>;
// Neither pair lists a previous copy, so expecting one also demands that the copies are gone.
const Files kOldPair = {{"fernhollow", "old"}, {"fernhollow-window", "OLD"}};
const Files kNewPair = {{"fernhollow", "new"}, {"fernhollow-window", "NEW"}};

// With a window program's copy present, the main program's copy tells the states apart. If it
// equals the program, by link or by bytes, the program was not replaced and "OLD" goes back. If it
// differs ("new" against "old"), both renames happened and the new pair stays. If it is absent, a
// rollback was under way, because a confirmed update deletes the window program's copy before the
// program's.
INSTANTIATE_TEST_SUITE_P(
    States, CutShortSwapTest,
    ::testing::Values(
        // The window program was renamed, the program not yet.
        CutShortCase{"BetweenTheRenames",
                     {{"fernhollow", "old"},
                      {".fernhollow.previous", "=fernhollow"},
                      {"fernhollow-window", "NEW"},
                      {".fernhollow-window.previous", "OLD"}},
                     false,
                     kOldPair},
        // As above where the file system could not link: the copy has the
        // program's bytes.
        CutShortCase{"BetweenTheRenamesWithCopies",
                     {{"fernhollow", "old"},
                      {".fernhollow.previous", "old"},
                      {"fernhollow-window", "NEW"},
                      {".fernhollow-window.previous", "OLD"}},
                     false,
                     kOldPair},
        CutShortCase{"BeforeTheRenames",
                     {{"fernhollow", "old"},
                      {".fernhollow.previous", "=fernhollow"},
                      {"fernhollow-window", "OLD"},
                      {".fernhollow-window.previous", "=fernhollow-window"}},
                     false,
                     kOldPair},
        // Both renamed; the new version had not reported yet.
        CutShortCase{"AfterTheRenames",
                     {{"fernhollow", "new"},
                      {".fernhollow.previous", "old"},
                      {"fernhollow-window", "NEW"},
                      {".fernhollow-window.previous", "OLD"}},
                     false,
                     kNewPair},
        // A rollback that had put the program back, not yet its window program.
        CutShortCase{"InTheRollback",
                     {{"fernhollow", "old"},
                      {"fernhollow-window", "NEW"},
                      {".fernhollow-window.previous", "OLD"}},
                     false,
                     kOldPair},
        // A swap at work is left alone.
        CutShortCase{"HeldByARunningSwap",
                     {{"fernhollow", "old"},
                      {".fernhollow.previous", "=fernhollow"},
                      {"fernhollow-window", "NEW"},
                      {".fernhollow-window.previous", "OLD"}},
                     true,
                     {{"fernhollow", "old"},
                      {".fernhollow.previous", "old"},
                      {"fernhollow-window", "NEW"},
                      {".fernhollow-window.previous", "OLD"}}}),
    [](const auto& info) { return info.param.name; });

TEST(RolledBackRecordTest, RemembersTheLastVersion) {
  base::testing::TempDir dir;
  // No record yet reads as an empty version, not as an error.
  EXPECT_EQ(rolledBackVersion(dir.path()), "");
  rememberRolledBack(dir.path(), "0.0.5");
  EXPECT_EQ(rolledBackVersion(dir.path()), "0.0.5");
  // The second record replaces the first instead of adding to it, and a pre-release suffix must
  // come back unchanged.
  rememberRolledBack(dir.path(), "0.0.6-rc.1");
  EXPECT_EQ(rolledBackVersion(dir.path()), "0.0.6-rc.1");
}

}  // namespace
}  // namespace desktop::selfupdate
