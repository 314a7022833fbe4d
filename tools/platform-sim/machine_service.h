// The machine service's operations on the simulated account: Machine List,
// Get, Start, Stop, HoldIdle, ReleaseIdleHold, and Service Get/Activate.
#pragma once

#include <memory>
#include <string_view>

#include "pkg/base/result.h"
#include "tamberly-runtime/client/struct.h"
#include "tools/platform-sim/account.h"

namespace platformsim {

// Answers one decoded input record: the output record, a problem
// (ProblemError), or null when the operation is not simulated.
base::Result<std::shared_ptr<tamberly::client::Struct>> machineOperation(Account& account, std::string_view region,
                                                                         std::string_view resource,
                                                                         std::string_view operation,
                                                                         const tamberly::client::Struct& input);

}  // namespace platformsim
