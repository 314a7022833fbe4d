// One copy per desktop session: before anything else starts, a start either
// becomes the running copy or hands its request (show, Preferences, quit)
// to the one that runs, and exits.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "apps/desktop/main/command_line.h"
#include "apps/desktop/shell/single_instance.h"

namespace desktop::app {

// The name the running copy owns on the session bus.
inline constexpr std::string_view kBusName = "org.fernhollow.Desktop";
// How long a relaunch after an update waits for the old copy to let go of
// the name, and --quit for the running copy to end.
inline constexpr std::chrono::seconds kHandOverTimeout{10};
inline constexpr std::chrono::seconds kQuitTimeout{30};

// True when a swap started this run after an update (it hands over a health
// channel). Read before runSwapIfRequested, which takes the variable away.
bool relaunchedAfterUpdate();

// Settles this start with any running copy. Run and --preferences: claims
// the name (waiting for the old copy when this is a `relaunch` after an
// update); when another copy holds it,
// asks that copy to show its window or Preferences (with --background,
// nothing) and gives the exit status. --quit asks the running copy to quit, waits for it to end and
// gives the exit status. Otherwise stores the claimed instance (Primary, or
// Alone without a session bus) in `instance` and gives nullopt: run.
// Messages go to `err`. Needs no display.
std::optional<int> settleWithRunningCopy(const CommandLine& commandLine, bool relaunch,
                                         std::unique_ptr<shell::SingleInstance>& instance, std::ostream& err);

}  // namespace desktop::app
