// The platform-wide problem kinds (generated into types.h) and the questions
// callers ask of any error about them. Kinds are matched by type, never by
// message, through every wrapping error.
#pragma once

#include "pkg/base/error.h"
#include "pkg/clients/plinth-sdk/types.h"

namespace plinth {

// True when err, or an error it wraps, is an AccessDeniedProblem.
bool IsAccessDeniedProblem(const base::Error& err);
// True when err, or an error it wraps, is a ForbiddenProblem.
bool IsForbiddenProblem(const base::Error& err);

}  // namespace plinth
