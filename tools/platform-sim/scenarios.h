// The accounts the simulator can start with: "demo" (machines in every
// display state, open issues), "empty", "not-activated" (the demo's machines
// with the issues service not activated), "large" (1,000 machines, 600
// open issues) and "huge" (10,000 machines, the same issues). Times are laid
// out around `now`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"
#include "pkg/base/time.h"
#include "tools/platform-sim/account.h"

namespace platformsim {

// The scenario names, in the order the usage text lists them.
const std::vector<std::string>& scenarioNames();

// The account of a scenario; fails for an unknown name.
base::Result<AccountSetup> makeScenario(std::string_view name, const base::Time& now);

}  // namespace platformsim
