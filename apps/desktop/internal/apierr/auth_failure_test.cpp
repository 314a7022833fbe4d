/*
 * Runs IsAuthFailure over one table of errors. Small builders make the typed errors, a table row
 * holds a function that builds its error, and the one parameterised test calls that function and
 * compares the answers. The negative rows mark where a match ends: the code's letter case, other
 * words, a doubled space.
 */
#include "apps/desktop/internal/apierr/auth_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "pkg/clients/plinth-sdk/problems.h"
#include "tamberly-runtime/client/builtin.h"
#include "tamberly-runtime/client/rpc_errors.h"

namespace desktop::apierr {
namespace {

// Builds the record as its concrete type, so the type checks have something to find. The message
// may be empty, which shows that the type alone decides.
template <class Problem>
base::Error problem(std::string message) {
  auto record = std::make_shared<Problem>();
  record->Message = std::move(message);
  return base::Error(record);
}

// The status is 403 whatever the code, so the NOT_FOUND row also shows that the status has no say
// in the answer.
base::Error runtimeError(std::string code, std::string message) {
  auto record = std::make_shared<tamberly::client::Error>();
  record->ErrorCode = std::move(code);
  record->Message = std::move(message);
  record->HTTPStatusCode = 403;
  return base::Error(record);
}

// Carries its code in a record that is not the runtime's Error, so ACCESS_DENIED with the text
// "rejected" stays false.
base::Error unknownRPC(std::string code, std::string message) {
  auto record = std::make_shared<tamberly::client::UnknownRPCError>();
  record->Code = std::move(code);
  record->Message = std::move(message);
  return base::Error(record);
}

struct Case {
  const char* name;
  // A function and not a ready error, so the error is built while the test runs, not while the
  // suite is registered.
  std::function<base::Error()> make;
  bool want;
};

class IsAuthFailureTest : public ::testing::TestWithParam<Case> {};

TEST_P(IsAuthFailureTest, Decides) {
  EXPECT_EQ(IsAuthFailure(GetParam().make()), GetParam().want);
}

// The closing lambda turns the row's name into the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsAuthFailureTest,
    ::testing::Values(
        Case{"NoError", [] { return base::Error(); }, false},
        Case{"AccessDeniedProblemWithAnyMessage", [] { return problem<plinth::AccessDeniedProblem>("nope"); }, true},
        Case{"AccessDeniedProblemWithoutMessage", [] { return problem<plinth::AccessDeniedProblem>(""); }, true},
        Case{"ForbiddenProblem", [] { return problem<plinth::ForbiddenProblem>("not for you"); }, true},
        Case{"WrappedForbiddenProblem",
             [] { return base::wrap(problem<plinth::ForbiddenProblem>("x"), "could not list machines"); }, true},
        Case{"OtherProblem", [] { return problem<plinth::ThrottledProblem>("slow down"); }, false},
        Case{"RuntimeErrorWithAccessDeniedCode", [] { return runtimeError("ACCESS_DENIED", "nope"); }, true},
        Case{"WrappedRuntimeErrorWithAccessDeniedCode",
             [] { return base::wrap(runtimeError("ACCESS_DENIED", "nope"), "call failed"); }, true},
        Case{"RuntimeErrorCodeInLowerCaseDoesNotCount", [] { return runtimeError("access_denied", "nope"); }, false},
        Case{"RuntimeErrorCodeInLowerCaseCountsByText",
             [] { return runtimeError("access_denied", "Access Denied by policy"); }, true},
        Case{"RuntimeErrorWithOtherCode", [] { return runtimeError("NOT_FOUND", "no such machine"); }, false},
        Case{"UnknownRPCErrorCountsOnlyByText", [] { return unknownRPC("ACCESS_DENIED", "rejected"); }, false},
        Case{"TextInCapitals", [] { return base::newError("ACCESS DENIED"); }, true},
        Case{"TextInMixedCase", [] { return base::newError("request failed: AcCeSs DeNiEd (403)"); }, true},
        Case{"TextInWrappingContext",
             [] { return base::wrap(base::newError("timeout"), "access denied while retrying"); }, true},
        Case{"OtherWordsDoNotCount", [] { return base::newError("permission denied"); }, false},
        Case{"WordsMustBeAdjacent", [] { return base::newError("access  denied"); }, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace desktop::apierr
