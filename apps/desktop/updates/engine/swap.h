// The swap process: a second run of the program's own executable, selected by
// the environment variable FERNHOLLOW_UPDATE_SWAP, that waits for the old
// process to end, replaces the executable and the window program beside it
// with the staged pair (install_pair.h), starts the executable and waits for
// it to report that it is up (health.h). A new version that ends, is killed
// or stays silent is replaced by the previous pair again, whose executable is
// started and told which update was rolled back. An update that cannot be
// put in place starts the unchanged program again. A swap told not to start
// anything (the quit came from a signal) puts the new pair in place and
// leaves it unconfirmed: its next start checks it the same way
// (checkUnconfirmedPair). A signal to the swap itself does not cut it short;
// it then starts nothing more. The swap then removes the stage folder.
//
// On Windows (swap_windows.cpp) the installed pair is renamed aside rather
// than linked, the health channel is an inherited pipe handle, a second swap
// is kept out by a named mutex, and a swap told not to start anything
// applies nothing (there is no unconfirmed pair on Windows).
//
// The program's main must call runSwapIfRequested() before anything else.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/updates/engine/install_pair.h"
#include "pkg/base/result.h"

namespace desktop::selfupdate {

// Environment of the swap process: the stage folder, the process to wait
// for, the executable to replace, the identity of that file when the update
// was staged, and the staged version. None of them reaches the started
// program.
inline constexpr const char* kSwapFolderVar = "FERNHOLLOW_UPDATE_SWAP";
inline constexpr const char* kSwapPidVar = "FERNHOLLOW_UPDATE_SWAP_PID";
inline constexpr const char* kSwapTargetVar = "FERNHOLLOW_UPDATE_SWAP_TARGET";
inline constexpr const char* kSwapTargetIdVar = "FERNHOLLOW_UPDATE_SWAP_TARGET_ID";
inline constexpr const char* kSwapVersionVar = "FERNHOLLOW_UPDATE_SWAP_VERSION";
// "no": the swap starts nothing (SwapRequest::relaunch).
inline constexpr const char* kSwapRelaunchVar = "FERNHOLLOW_UPDATE_SWAP_RELAUNCH";
// Given to the previous version started after a rollback: the version that
// did not come up. That run logs it once.
inline constexpr const char* kRolledBackVar = "FERNHOLLOW_UPDATE_ROLLED_BACK";

// The folder inside a stage folder that holds the unpacked archive, and the
// program's name in it, whatever the installed file is called. The window
// program (kWindowProgram) is beside it there and in the install folder.
inline constexpr const char* kStageFilesFolder = "files";
// "fernhollow", with ".exe" on Windows.
extern const char* const kPublishedProgram;

// Which file a path named: device and inode (on Windows the volume's serial
// number and the file's index).
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};
// The identity of the file at `path` (following links), or none.
std::optional<FileId> fileIdOf(const std::filesystem::path& path);

struct SwapRequest {
  std::filesystem::path program;      // run in swap mode
  std::filesystem::path stageFolder;  // holds files/fernhollow and files/fernhollow-window
  std::filesystem::path target;       // the executable to replace
  FileId targetId;                    // the target's identity when it was staged
  std::string version;                // the staged version
  pid_t waitFor = 0;                  // the process that must end first
  int stageLock = -1;                 // the stage's lock, handed on to the swap
  bool relaunch = true;               // false: start nothing, leave the pair unconfirmed
};

// Starts the swap process with the current environment plus the variables
// above; it inherits descriptors 0, 1 and 2, and the stage lock (as 3) so
// that the stage stays held until the swap has finished with it.
// Gives the swap process's id.
base::Result<pid_t> startSwap(const SwapRequest& request);

// When FERNHOLLOW_UPDATE_SWAP is set, performs the swap and gives the exit
// status for main (0 when the new version came up); otherwise takes this
// run's health channel, logs a rollback it was told of, and gives none. Logs
// with the "auto-update: " prefix. The stage folder must be a stage folder
// in the staging root of this user, else nothing is touched.
std::optional<int> runSwapIfRequested();

// Waits until process `pid` has ended; false when `timeout` passed first.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout);

struct SwapPlan {
  std::filesystem::path newFile;    // the staged executable
  std::filesystem::path newWindow;  // the staged window program
  std::filesystem::path target;     // the installed executable; its window program is beside it
  // When set, the update applies only while the target is still this file.
  std::optional<FileId> expected;
  std::string version;                 // the staged version, for the rollback
  std::vector<std::string> env;        // "NAME=value" for the started program
  std::chrono::milliseconds limit{0};  // how long the new version has to report
  // Called once the previous version is back in place, before it starts.
  std::function<void()> onRollback;
  // Called after each change to the install folder; tests look at every
  // state a crash could leave there.
  std::function<void()> afterChange;
  // False: start nothing; the new pair stays unconfirmed for its next start.
  bool relaunch = true;
  // When readable (a signal came), the swap starts nothing more; -1: never.
  int stopFd = -1;
  // The arguments the started program gets after its name.
  std::vector<std::string> args = {};
};

enum class SwapOutcome {
  Updated,        // the new version runs and reported up
  RolledBack,     // it did not come up; the previous version runs again
  TargetChanged,  // the target was no longer the staged-from file; it runs
  NotApplied,     // the update could not be put in place; the unchanged program runs again
  Unconfirmed,    // the new pair is in place, not started: its next start checks it
};

struct SwapResult {
  SwapOutcome outcome = SwapOutcome::Updated;
  std::string reason;  // why a rollback, a drop or no update happened
};

// Puts `newWindow` in place of the window program beside `target`, then
// `newFile` in place of `target`, each atomically (same folder, the mode of
// the file it replaces; a window program that was missing is installed with
// the target's mode), keeping the old files beside them (".<name>.previous")
// until the new version has reported up within `limit`. A new version that
// cannot start, ends, or stays silent (it is then killed) is replaced by the
// old pair again (the target first; a window program that was missing goes
// again), whose target is started with FERNHOLLOW_UPDATE_ROLLED_BACK set. The
// swap's temporaries and the old files are flock-held while it works, so
// removeLeftovers and restoreInterruptedPair leave them alone. An update that
// cannot be put in place (a staged file missing, the folder read-only or
// full, another swap of the target at work) leaves the installed pair as it
// was and starts its target again (after the other swap has finished, at
// most `limit` and a few seconds later): NotApplied. Without `relaunch`, or
// once `stopFd` is readable, nothing is started: the new pair is marked
// (unconfirmedMarkOf) before it is put in place and kept with the previous
// copies beside it (Unconfirmed); a new version already started is ended and
// its pair left so too. An error means nothing could be started.
base::Result<SwapResult> replaceAndStart(const SwapPlan& plan);

// The health check of an unconfirmed pair beside `program`, for a start that
// no swap made (call it after the command line asked for a run, before
// anything else): this process starts `program` with `args` and a health
// channel, keeps the pair once it has reported up (exit status 0), or puts
// the previous pair back and starts that, logs why and gives 1. None when
// there is nothing to check, another start is checking it, or no display
// could show the window (the pair then stays unconfirmed); a pair whose
// program was never replaced loses its mark and is put right.
std::optional<int> checkUnconfirmedPair(const std::filesystem::path& program,
                                        const std::vector<std::string>& args);

// The process environment without the swap's and the health report's
// variables.
std::vector<std::string> environmentWithoutSwap();

}  // namespace desktop::selfupdate
