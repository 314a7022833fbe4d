// Makers of the platform's shell objects. Declared here, defined by the
// backend library CMake links in (gtk/ on Linux), so code that uses the shell
// never names a toolkit.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "apps/desktop/shell/application.h"
#include "apps/desktop/shell/notifications.h"
#include "apps/desktop/shell/single_instance.h"

namespace desktop::shell {

// Sets the process's memory allocator up for a program that runs all day.
// Call first in main, before any thread starts.
void tuneAllocator();

// Lets the command line's answers (--help, --version, --diagnostics) reach
// the console the program was started from. Only Windows needs it: there a
// program of the windowed kind starts without one. Output already sent to
// a file or pipe stays there. Call first in main.
void useStartingConsole();
// A start that goes on to run in the tray lets go of the console that
// useStartingConsole took: its Ctrl-C and its close belong to what runs in
// it next (a windowed program's start does not hold the console's prompt
// back). Call before the application is made.
void leaveStartingConsole();

// Makes the application. Call once, on the thread that will run it (the
// process's main thread). Never fails; when the toolkit cannot start (no
// display), windows and tray are inert and run() returns the error.
std::unique_ptr<Application> newApplication(AppSettings settings);

// Makes the desktop notification service for an application of that name
// (the name the desktop shows as the sender). Start it with startup().
std::unique_ptr<NotificationService> newNotificationService(const std::string& appName);

// Claims `busName` on the session bus (see ClaimMode; `handOverTimeout`
// bounds HandOver's wait). Needs no display and loads no toolkit, so a
// Secondary can ask and exit without one. Never fails: without a session
// bus the answer is Alone.
std::unique_ptr<SingleInstance> claimSingleInstance(const std::string& busName, ClaimMode mode,
                                                    std::chrono::milliseconds handOverTimeout);

// Asks the copy that owns `busName`. With `waitUntilGone`, then waits up to
// `timeout` for that copy to leave the bus (its quit has finished). Errors:
// no session bus, no copy running ("not running"), no answer, still running
// after the timeout. Needs no display.
base::Error askRunningCopy(const std::string& busName, InstanceRequest request, bool waitUntilGone,
                           std::chrono::milliseconds timeout);

}  // namespace desktop::shell
