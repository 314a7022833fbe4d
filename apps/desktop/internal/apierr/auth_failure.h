// The one test that decides whether a service refused the credentials a
// client signed with.
#pragma once

#include "pkg/base/error.h"

namespace desktop::apierr {

// True when err is a refusal of the credentials, first match wins:
//   no error                                        → false
//   is, or wraps, an AccessDeniedProblem or a ForbiddenProblem (any message)
//                                                   → true
//   is, or wraps, the runtime's Error record whose ErrorCode is exactly
//   "ACCESS_DENIED" (case-sensitive)                → true
//   its text, lower-cased, contains "access denied" → true
//   otherwise                                       → false
// Pure; any thread.
bool IsAuthFailure(const base::Error& err);

}  // namespace desktop::apierr
