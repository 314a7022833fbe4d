// The start-up report of a program that a swap process started: the swap
// hands the new program the write end of a pipe (its number in
// FERNHOLLOW_UPDATE_HEALTH_FD) and keeps the previous version until the
// program writes to it. A program reports once its run loop runs and its
// tray or window exists.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace desktop::selfupdate {

inline constexpr const char* kHealthFdVar = "FERNHOLLOW_UPDATE_HEALTH_FD";
// A test setting: the limit in milliseconds instead of kHealthLimit.
inline constexpr const char* kHealthLimitVar = "FERNHOLLOW_UPDATE_HEALTH_LIMIT_MS";
inline constexpr std::chrono::seconds kHealthLimit{20};

// Takes this run's channel from the environment, if any: marks it
// close-on-exec, so no process this one starts inherits it, and removes the
// variable. Call at process start, before any other process is started
// (runSwapIfRequested does).
void adoptHealthChannel();

// Reports that this run is up, once, and closes the channel; does nothing
// when this run has none. Any thread.
void reportStarted();

enum class Health {
  Up,           // the program reported (it may have ended since)
  Exited,       // it ended, or closed the channel, without reporting
  Silent,       // the limit passed without a report; it still runs
  Interrupted,  // `stopFd` became readable first; it still runs
};

// Waits for the program `pid` (a child of this process) to report on
// `readFd`, at most `limit`, and unless `stopFd` (when not -1) becomes
// readable first. Does not reap the child.
Health awaitHealth(int readFd, pid_t pid, std::chrono::milliseconds limit, int stopFd = -1);

// FERNHOLLOW_UPDATE_HEALTH_LIMIT_MS when it is a positive whole number, else
// kHealthLimit.
std::chrono::milliseconds healthLimit();

}  // namespace desktop::selfupdate
