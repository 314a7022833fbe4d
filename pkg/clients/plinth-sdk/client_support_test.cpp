/*
 * Runs the shared client helpers against an in-memory schema and a transport that answers with a
 * canned record, so no network is involved. The typed call is driven once with a record of the
 * requested type and once with another. The lookups are asked for names the schema has and lacks,
 * and the fatal stop runs in a child process.
 */
#include "pkg/clients/plinth-sdk/client_support.h"

#include <gtest/gtest.h>

#include "pkg/clients/plinth-sdk/types.h"
#include "tamberly-runtime/client/event_stream.h"
#include "tamberly-runtime/client/package.h"

namespace plinth {
namespace {

namespace tc = tamberly::client;

// Answers every call with one fixed record.
class FixedTransport : public tc::Transport {
 public:
  explicit FixedTransport(std::shared_ptr<tc::Struct> answer) : answer_(std::move(answer)) {}
  base::Result<std::shared_ptr<tc::Struct>> Execute(const base::Context&, const tc::Request&) override {
    // callOperation moves its output out of this shared record, so each call in the tests gets a
    // transport of its own.
    return answer_;
  }
  base::Result<std::unique_ptr<tc::EventStream>> Stream(const base::Context&, const tc::Request&) override {
    return base::fail(base::newError("no streams here"));
  }

 private:
  std::shared_ptr<tc::Struct> answer_;
};

// Keep the Schema alive while op is in use: op was obtained through pkg and is a plain pointer.
struct Schema {
  std::shared_ptr<tc::Package> pkg = tc::NewPackage(tc::ParseModulePath("fernhollow", "test"));
  const tc::Operation* op = nullptr;
  Schema() {
    auto res = pkg->NewResource("Thing");
    auto get = (*res)->NewOperation("Get");
    (*get)->SetOutput(tc::StructDefinition(pkg.get(), [] { return std::make_shared<ProblemAction>(); },
                                           ProblemAction().StructPath()));
    op = *get;
  }
};

TEST(CallOperation, GivesTheOutputOrFailsOnAnotherRecordType) {
  Schema schema;
  auto action = std::make_shared<ProblemAction>();
  action->Id = "a-1";
  FixedTransport good(action);
  auto out = callOperation<ProblemAction>(good, base::Context::background(), schema.op, ProblemAction());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Id, "a-1");

  // The transport succeeds here; it is the failed dynamic_cast to ProblemAction that turns the
  // answer into an error naming both types.
  FixedTransport wrong(std::make_shared<ForbiddenProblem>());
  auto bad = callOperation<ProblemAction>(wrong, base::Context::background(), schema.op, ProblemAction());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "unexpected output application/tamberly.fernhollow.plinth.forbiddenproblem of Thing.Get, want "
            "application/tamberly.fernhollow.plinth.problemaction");
}

TEST(Lookups, NameWhatIsMissing) {
  Schema schema;
  EXPECT_EQ(findResource(*schema.pkg, "Nope").error().message(), "resource Nope not found in the schema");
  ASSERT_TRUE(findResource(*schema.pkg, "Thing"));
  EXPECT_EQ(findOperation(**findResource(*schema.pkg, "Thing"), "List").error().message(),
            "operation List not found on resource Thing");
}

TEST(FatalModuleInit, LogsTheFixedTextAndExits) {
  // The threadsafe style runs the test binary anew for the child instead of carrying on from a
  // bare fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatalModuleInit("fernhollow/marlet"), ::testing::ExitedWithCode(1),
              "failed to initialize shared allow package fernhollow/marlet");
}

}  // namespace
}  // namespace plinth
