// Why the issue feed could not be read, in the three kinds the page words.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "pkg/base/error.h"

namespace desktop::issues {

using FailureKind = std::string;

inline constexpr std::string_view FailureNotActivated = "notActivated";
inline constexpr std::string_view FailureAccessDenied = "accessDenied";
inline constexpr std::string_view FailureUnknown = "unknown";

struct Failure {
  FailureKind Kind;
  std::string Message;  // the error's full text

  // {"kind": ..., "message": ...}.
  nlohmann::ordered_json toJSON() const { return nlohmann::ordered_json{{"kind", Kind}, {"message", Message}}; }

  friend bool operator==(const Failure&, const Failure&) = default;
};

// No error: the empty Failure. Otherwise, first match wins: is or wraps the
// issues service's ServiceNotActivatedProblem → "notActivated"; passes
// apierr::IsAuthFailure → "accessDenied"; else "unknown". Pure; any thread.
Failure Classify(const base::Error& err);

}  // namespace desktop::issues
