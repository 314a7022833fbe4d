/*
 * Asks the typed evidence first, the two problem types and then the runtime record's code, and
 * searches the error's text only when none of them matches.
 */
#include "apps/desktop/internal/apierr/auth_failure.h"

#include <algorithm>
#include <string>

#include "pkg/clients/plinth-sdk/problems.h"
#include "tamberly-runtime/client/builtin.h"

namespace desktop::apierr {

namespace {

// Works without the locale: bytes outside A to Z pass through unchanged.
char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsAuthFailure(const base::Error& err) {
  if (!err) return false;
  if (plinth::IsAccessDeniedProblem(err) || plinth::IsForbiddenProblem(err)) return true;
  if (const auto* record = base::as<tamberly::client::Error>(err); record && record->ErrorCode == "ACCESS_DENIED") {
    return true;
  }
  std::string text = err.message();
  std::transform(text.begin(), text.end(), text.begin(), lowerASCII);
  return text.find("access denied") != std::string::npos;
}

}  // namespace desktop::apierr
