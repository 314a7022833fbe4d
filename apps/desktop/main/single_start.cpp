#include "apps/desktop/main/single_start.h"

#include <string>

#include "apps/desktop/shell/platform.h"
#include "apps/desktop/updates/engine/health.h"
#include "pkg/base/env.h"

namespace desktop::app {

bool relaunchedAfterUpdate() { return base::env::lookup(selfupdate::kHealthFdVar).has_value(); }

std::optional<int> settleWithRunningCopy(const CommandLine& commandLine, bool relaunch,
                                         std::unique_ptr<shell::SingleInstance>& instance, std::ostream& err) {
  const std::string name(kBusName);
  if (commandLine.action == Action::Quit) {
    base::Error asked = shell::askRunningCopy(name, shell::InstanceRequest::Quit, true, kQuitTimeout);
    if (!asked) return 0;
    // Nothing to quit is no failure: what was asked for holds.
    if (asked.message() == "not running") {
      err << "fernhollow: no running copy to quit\n";
      return 0;
    }
    err << "fernhollow: could not quit the running copy: " << asked.message() << "\n";
    return 1;
  }

  // A relaunch after an update may start while the old copy is still ending.
  instance = shell::claimSingleInstance(name, relaunch ? shell::ClaimMode::HandOver : shell::ClaimMode::Now,
                                        kHandOverTimeout);
  if (instance->role() != shell::InstanceRole::Secondary) return std::nullopt;
  // A login start that finds a copy running leaves it as it is.
  if (commandLine.background) return 0;

  const shell::InstanceRequest request =
      commandLine.preferences ? shell::InstanceRequest::ShowPreferences : shell::InstanceRequest::Show;
  if (base::Error asked = shell::askRunningCopy(name, request, false, {})) {
    err << "fernhollow: another copy is running but did not answer: " << asked.message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace desktop::app
