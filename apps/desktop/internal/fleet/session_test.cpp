// The fleet session over a cache of scripted clients.
#include "apps/desktop/internal/fleet/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pkg/base/log.h"
#include "pkg/base/testing/local_zone.h"

namespace desktop::fleet {
namespace {

const base::Context& ctx() {
  static const base::Context c = base::Context::background();
  return c;
}

// Answers each operation with the function the test set; records what it
// was asked.
struct ScriptedAPI final : API {
  // Defaults to an empty list, so a test may list without setting it. The other three start empty,
  // and calling one before a test sets it throws std::bad_function_call.
  std::function<base::Result<std::vector<Machine>>()> machines = [] { return std::vector<Machine>{}; };
  std::function<base::Result<PowerChange>(const std::string&)> power;
  std::function<base::Result<std::optional<PlacedHold>>(const std::string&, std::int64_t)> hold;
  std::function<base::Result<void>(const std::string&)> release;

  base::Result<std::vector<Machine>> Machines(const base::Context&) const override { return machines(); }
  // Start and Stop share one function that sees only the id, so a test must use different ids to
  // tell the two apart.
  base::Result<PowerChange> Start(const base::Context&, const std::string& id) const override { return power(id); }
  base::Result<PowerChange> Stop(const base::Context&, const std::string& id) const override { return power(id); }
  base::Result<std::optional<PlacedHold>> Hold(const base::Context&, const std::string& id,
                                               std::int64_t minutes) const override {
    return hold(id, minutes);
  }
  base::Result<void> ReleaseHold(const base::Context&, const std::string& id) const override { return release(id); }
};

// A session over a real cache whose build function hands out the one scripted client. Since that
// client is shared, replacing f.api->machines between calls changes the next answer even if the
// cache keeps the client. The build lambda captures this, so a Fixture must stay where it was
// constructed.
struct Fixture {
  std::shared_ptr<ScriptedAPI> api = std::make_shared<ScriptedAPI>();
  ClientCache cache{[] { return profileclient::Identity{"us-east-2", "default"}; },
                    [this](const profileclient::Identity&) -> base::Result<ClientCache::ClientPtr> { return api; },
                    [] { return std::string("1@1"); }};
  Session session{cache};
};

Machine machine(const std::string& id) {
  Machine m;
  m.ID = id;
  return m;
}

TEST(FleetSessionTest, ListRecordsAndLogsItsOutcome) {
  Fixture f;
  base::ScopedLogCapture log;
  EXPECT_EQ(f.session.LastFailure(), ListFailure{});

  f.api->machines = [] { return base::Result<std::vector<Machine>>(base::fail(base::newError("boom"))); };
  // Taken before the call, so the recorded time cannot be earlier on a steadily advancing clock;
  // equality is allowed because both readings may fall on the same tick.
  const base::Time before = base::Time::now();
  auto failed = f.session.Machines(ctx());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "boom");
  ListFailure recorded = f.session.LastFailure();
  EXPECT_EQ(recorded.Message, "boom");
  EXPECT_GE(recorded.At, before);

  // A success after the failure must clear both the text and the time of the record.
  f.api->machines = [] { return std::vector<Machine>{machine("a"), machine("b")}; };
  auto listed = f.session.Machines(ctx());
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<Machine>{machine("a"), machine("b")}));
  EXPECT_EQ(f.session.LastFailure(), ListFailure{});
  EXPECT_TRUE(f.session.LastFailure().At.isZero());

  // An empty account counts as a success: it is logged with a count of 0 and leaves no failure.
  f.api->machines = [] { return std::vector<Machine>{}; };
  auto none = f.session.Machines(ctx());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // An id the service sent three times: every copy is passed on, in order,
  // for the page to list.
  const std::vector<Machine> repeated{machine("a"), machine("b"), machine("a"), machine("a")};
  // Captured by reference, so the vector has to outlive the call below.
  f.api->machines = [&] { return repeated; };
  auto thrice = f.session.Machines(ctx());
  ASSERT_TRUE(thrice.has_value());
  EXPECT_EQ(*thrice, repeated);

  // One line per list call, in call order. The last count is 4 although there are only two
  // distinct ids, because copies are counted too.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"fleet: list failed: boom", "fleet: listed 2 machines",
                                      "fleet: listed 0 machines", "fleet: listed 4 machines"}));
}

// The failure's time is local, as the report's other times.
TEST(FleetSessionTest, ListFailureTimeIsLocal) {
  const struct {
    const char* zone;
    std::vector<int> offsets;
  } rows[] = {
      {"XST-05:30", {5 * 3600 + 30 * 60}},  // five and a half hours east of UTC
      {"Europe/Berlin", {3600, 7200}},      // winter or summer time, by today's date
  };
  std::string skipped;
  for (const auto& row : rows) {
    // Set before the list fails, because the local offset is taken for the moment of recording; it
    // lasts for this row only.
    base::testing::LocalZone zone(row.zone);
    if (!zone.unavailable().empty()) {
      // A zone this system cannot provide is noted and passed over, so the remaining rows are
      // still checked.
      skipped += std::string("\n  ") + row.zone + ": " + zone.unavailable();
      continue;
    }
    Fixture f;
    base::ScopedLogCapture log;
    f.api->machines = [] { return base::Result<std::vector<Machine>>(base::fail(base::newError("boom"))); };
    ASSERT_FALSE(f.session.Machines(ctx()).has_value());
    // Any listed offset will do, so the Berlin row holds on every date: 3600 in winter, 7200 in
    // summer.
    EXPECT_THAT(row.offsets, ::testing::Contains(f.session.LastFailure().At.offsetSeconds())) << row.zone;
  }
  // Comes after the loop so that available zones are tested first; a row that failed still fails
  // the test despite the skip.
  if (!skipped.empty()) GTEST_SKIP() << "rows skipped:" << skipped;
}

TEST(FleetSessionTest, PowerHoldAndReleasePassTheirAnswersOnWithoutRecordingOrLogging) {
  Fixture f;
  // All operations append to one list, so the final comparison checks their order as well as their
  // arguments.
  std::vector<std::string> asked;
  f.api->power = [&](const std::string& id) -> base::Result<PowerChange> {
    asked.push_back(id);
    if (id == "missing") return base::fail(base::newError("machine not found"));
    return PowerChange{"stopped", "pending"};
  };
  f.api->hold = [&](const std::string& id, std::int64_t minutes) -> base::Result<std::optional<PlacedHold>> {
    asked.push_back(id + "/" + std::to_string(minutes));
    // A successful answer without a hold, which the session must keep apart from an error.
    if (id == "bare") return std::optional<PlacedHold>();
    // 3610 is 10 + 3600, a hold of one hour, which the JSON below shows as 00:00:10 to 01:00:10.
    return std::optional<PlacedHold>(PlacedHold{base::Time::fromUnix(10), base::Time::fromUnix(3610)});
  };
  f.api->release = [&](const std::string& id) -> base::Result<void> {
    asked.push_back("release " + id);
    return base::fail(base::newError("not held"));
  };
  base::ScopedLogCapture log;

  // Of the pair {"stopped", "pending"} only the current state comes back. The "?" turns an
  // unexpected error into a plain mismatch instead of reading a missing value.
  EXPECT_EQ(f.session.Start(ctx(), "m1").value_or("?"), "pending");
  EXPECT_EQ(f.session.Stop(ctx(), "m2").value_or("?"), "pending");
  auto missing = f.session.Start(ctx(), "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "machine not found");

  auto held = f.session.Hold(ctx(), "m1", 60);
  ASSERT_TRUE(held.has_value() && held->has_value());
  EXPECT_EQ((*held)->toJSON().dump(), R"({"placedAt":"1970-01-01T00:00:10Z","until":"1970-01-01T01:00:10Z"})");
  auto bare = f.session.Hold(ctx(), "bare", 240);
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->has_value());

  auto released = f.session.ReleaseHold(ctx(), "m1");
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error().message(), "not held");

  EXPECT_EQ(asked, (std::vector<std::string>{"m1", "m2", "missing", "m1/60", "bare/240", "release m1"}));
  // Start and ReleaseHold both failed above, yet the record stays empty because only lists write
  // to it.
  EXPECT_EQ(f.session.LastFailure(), ListFailure{});
  EXPECT_TRUE(log.lines().empty());
}

TEST(FleetSessionTest, LastAttemptIsTheCachesAndReportsARefusal) {
  Fixture f;
  // Building the session and cache makes no attempt, so the default value is expected until the
  // first call.
  EXPECT_EQ(f.session.LastAttempt(), profileclient::Attempt{});
  f.api->machines = [] {
    // The scripted error is built from a message alone, so this wording is what makes the attempt
    // count as refused.
    return base::Result<std::vector<Machine>>(base::fail(base::newError("Access Denied: bad signature")));
  };
  base::ScopedLogCapture log;
  ASSERT_FALSE(f.session.Machines(ctx()).has_value());
  EXPECT_EQ(f.session.LastAttempt(), (profileclient::Attempt{{"us-east-2", "default"}, true, true}));
}

TEST(FleetSessionTest, ABuildFailureFailsTheListWithTheBuildError) {
  // This cache gets a build function that fails, so no client exists and the error must come
  // through the session unchanged.
  ClientCache cache{[] { return profileclient::Identity{"r", "p"}; },
                    [](const profileclient::Identity&) -> base::Result<ClientCache::ClientPtr> {
                      return base::fail(base::newError("failed to read credentials file"));
                    }};
  Session session{cache};
  base::ScopedLogCapture log;
  auto listed = session.Machines(ctx());
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(session.LastFailure().Message, "failed to read credentials file");
  // A failed build is not an attempt: the value stays at its default, whereas a refused call above
  // records the identity.
  EXPECT_EQ(session.LastAttempt(), profileclient::Attempt{});
}

}  // namespace
}  // namespace desktop::fleet
