// The swap process: a second run of the program's own executable, selected by
// the environment variable FERNHOLLOW_UPDATE_SWAP, that waits for the old
// process to end, replaces the executable in its folder with the staged one,
// starts it and removes the stage folder.
//
// The program's main must call runSwapIfRequested() before anything else.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pkg/base/error.h"

namespace desktop::selfupdate {

// Environment of the swap process: the stage folder, the process to wait for
// and the executable to replace. None of them reaches the started program.
inline constexpr const char* kSwapFolderVar = "FERNHOLLOW_UPDATE_SWAP";
inline constexpr const char* kSwapPidVar = "FERNHOLLOW_UPDATE_SWAP_PID";
inline constexpr const char* kSwapTargetVar = "FERNHOLLOW_UPDATE_SWAP_TARGET";

// The folder inside a stage folder that holds the unpacked archive.
inline constexpr const char* kStageFilesFolder = "files";

struct SwapRequest {
  std::filesystem::path program;      // run in swap mode
  std::filesystem::path stageFolder;  // holds files/<executable name>
  std::filesystem::path target;       // the executable to replace
  pid_t waitFor = 0;                  // the process that must end first
};

// Starts the swap process with the current environment plus the three
// variables above; it does not inherit descriptors other than 0, 1 and 2.
base::Error startSwap(const SwapRequest& request);

// When FERNHOLLOW_UPDATE_SWAP is set, performs the swap and gives the exit
// status for main (0 when the new version was started); otherwise none. Logs
// its progress and failures with the "auto-update: " prefix. The stage folder
// must be a stage folder in the staging root of this user, else nothing is
// touched.
std::optional<int> runSwapIfRequested();

// Waits until process `pid` has ended; false when `timeout` passed first.
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout);

// Puts `newFile` in place of `target` atomically (same folder, same mode),
// keeping the old file beside it until the new one has started; starts
// `target` with the environment `env` ("NAME=value" entries). When the new file cannot be started,
// the old one is put back and started instead, and an error says so.
base::Error replaceAndStart(const std::filesystem::path& newFile,
                            const std::filesystem::path& target,
                            const std::vector<std::string>& env);

// The process environment without the swap variables.
std::vector<std::string> environmentWithoutSwap();

}  // namespace desktop::selfupdate
