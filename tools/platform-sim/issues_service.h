// The issues service's operations on the simulated account: Feed
// ListIssues (feed "self"), Issue List and Get, Service Get and Activate.
// Every operation but Service's answers ServiceNotActivatedProblem while
// the account has not activated the service.
#pragma once

#include <memory>
#include <string_view>

#include "pkg/base/result.h"
#include "tamberly-runtime/client/struct.h"
#include "tools/platform-sim/account.h"

namespace platformsim {

// The id of the one feed every account has.
inline constexpr std::string_view kSelfFeed = "self";

// Answers one decoded input record: the output record, a problem
// (ProblemError), or null when the operation is not simulated.
base::Result<std::shared_ptr<tamberly::client::Struct>> issuesOperation(Account& account, std::string_view region,
                                                                        std::string_view resource,
                                                                        std::string_view operation,
                                                                        const tamberly::client::Struct& input);

}  // namespace platformsim
