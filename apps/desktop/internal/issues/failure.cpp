/*
 * Checks the error's type before its refusal signs, so a service that is not activated keeps that
 * kind even when its text speaks of denied access.
 */
#include "apps/desktop/internal/issues/failure.h"

#include "apps/desktop/internal/apierr/auth_failure.h"
#include "pkg/clients/quillard-sdk/types.h"

namespace desktop::issues {

Failure Classify(const base::Error& err) {
  if (!err) return {};
  if (base::is<quillard::ServiceNotActivatedProblem>(err)) return {FailureKind(FailureNotActivated), err.message()};
  if (apierr::IsAuthFailure(err)) return {FailureKind(FailureAccessDenied), err.message()};
  return {FailureKind(FailureUnknown), err.message()};
}

}  // namespace desktop::issues
