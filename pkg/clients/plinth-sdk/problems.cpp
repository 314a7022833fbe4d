/*
 * Both checks delegate to base::is, so callers need not name the generated problem types
 * themselves.
 */
#include "pkg/clients/plinth-sdk/problems.h"

namespace plinth {

bool IsAccessDeniedProblem(const base::Error& err) { return base::is<AccessDeniedProblem>(err); }
bool IsForbiddenProblem(const base::Error& err) { return base::is<ForbiddenProblem>(err); }

}  // namespace plinth
