/*
 * Checks Classify against a table of typed, wrapped and plain errors, then the JSON form of a
 * Failure.
 */
#include "apps/desktop/internal/issues/failure.h"

#include <gtest/gtest.h>

#include "pkg/clients/plinth-sdk/types.h"
#include "pkg/clients/quillard-sdk/types.h"

namespace desktop::issues {
namespace {

// Makes an error that carries a typed problem, so Classify can recognize it by type and not only
// by its text.
template <class Problem>
base::Error problem(const std::string& message) {
  auto p = std::make_shared<Problem>();
  p->Message = message;
  return base::Error(std::move(p));
}

TEST(ClassifyTest, KindsInOrder) {
  struct Row {
    const char* name;
    base::Error err;
    Failure want;
  };
  // The third row has the not-activated type but the words of a refusal, which pins the order of
  // the checks. Its expected message keeps the "read feed: " prefix, as the kind comes from the
  // inner error and the text from the whole.
  const Row rows[] = {
      {"no error", base::Error(), Failure{}},
      {"not activated", problem<quillard::ServiceNotActivatedProblem>("issues are not activated"),
       Failure{"notActivated", "issues are not activated"}},
      {"wrapped not activated whose text says access denied",
       base::wrap(problem<quillard::ServiceNotActivatedProblem>("access denied"), "read feed"),
       Failure{"notActivated", "read feed: access denied"}},
      {"access denied problem", problem<plinth::AccessDeniedProblem>("signature mismatch"),
       Failure{"accessDenied", "signature mismatch"}},
      {"access denied in the text", base::newError("403: Access Denied"), Failure{"accessDenied", "403: Access Denied"}},
      {"anything else", base::newError("connection refused"), Failure{"unknown", "connection refused"}},
  };
  for (const Row& r : rows) {
    // Names the row in a failure message, since the compared values alone may not identify it.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Classify(r.err), r.want);
  }
}

TEST(FailureTest, JSON) {
  EXPECT_EQ((Failure{"unknown", "boom"}).toJSON().dump(), R"({"kind":"unknown","message":"boom"})");
}

}  // namespace
}  // namespace desktop::issues
