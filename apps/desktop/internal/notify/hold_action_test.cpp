// The hold placed from a notification, through a fleet session over a
// scripted client.
#include "apps/desktop/internal/notify/hold_action.h"

#include <gtest/gtest.h>

#include "pkg/base/log.h"

namespace desktop::notify {
namespace {

// Scripted client: Hold records the request and gives back `answer`, while the other calls return
// empty-brace results that these tests do not look at.
struct HoldOnlyAPI final : fleet::API {
  base::Result<std::optional<fleet::PlacedHold>> answer;
  // Mutable because Hold is const yet has to record the call.
  mutable std::vector<std::string> asked;

  base::Result<std::vector<fleet::Machine>> Machines(const base::Context&) const override { return {}; }
  base::Result<fleet::PowerChange> Start(const base::Context&, const std::string&) const override { return {}; }
  base::Result<fleet::PowerChange> Stop(const base::Context&, const std::string&) const override { return {}; }
  base::Result<std::optional<fleet::PlacedHold>> Hold(const base::Context& ctx, const std::string& id,
                                                      std::int64_t minutes) const override {
    // Recorded before the cancellation check, so a call made with an ended context still shows up.
    // An hour on m-1 reads "m-1/60"; a context with a deadline would add " with deadline" and fail
    // the comparison.
    asked.push_back(id + "/" + std::to_string(minutes) + (ctx.deadline() ? " with deadline" : ""));
    if (ctx.done()) return base::fail(ctx.err());
    return answer;
  }
  base::Result<void> ReleaseHold(const base::Context&, const std::string&) const override { return {}; }
};

TEST(HoldActionTest, HoldsForAnHourAndLogsTheOutcome) {
  // The .975 tells truncation from rounding: the expected line says 13:00:00, where rounding would
  // give 13:00:01. The +02:00 offset has to survive formatting too.
  const base::Time until = *base::Time::parseRFC3339("2024-05-01T13:00:00.975+02:00");
  struct Row {
    const char* name;
    base::Result<std::optional<fleet::PlacedHold>> answer;
    std::string line;
  };
  const Row rows[] = {
      {"placed", std::optional<fleet::PlacedHold>(fleet::PlacedHold{until - std::chrono::hours(1), until}),
       "held m-1 until 2024-05-01T13:00:00+02:00"},  // whole seconds
      {"answer without a hold", std::optional<fleet::PlacedHold>(), "held m-1; the service reported no end time"},
      {"refused", base::fail(base::newError("holds are not allowed on this machine")),
       "hold from notification failed for m-1: holds are not allowed on this machine"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto api = std::make_shared<HoldOnlyAPI>();
    api->answer = r.answer;
    // The factory captures `api` by reference, so `api` is declared before the cache and outlives
    // it.
    fleet::ClientCache cache{
        [] { return profileclient::Identity{"r", "p"}; },
        [&](const profileclient::Identity&) -> base::Result<fleet::ClientCache::ClientPtr> { return api; }};
    fleet::Session session(cache);
    base::ScopedLogCapture log;
    // The function from HoldAction drops the bool, so the outcome is judged by the recorded
    // request and the log.
    HoldAction(session)("m-1");
    EXPECT_EQ(api->asked, std::vector<std::string>{"m-1/60"});
    EXPECT_EQ(log.lines(), std::vector<std::string>{r.line});
  }
}

TEST(HoldActionTest, TheQuitEndsAHoldInFlight) {
  auto api = std::make_shared<HoldOnlyAPI>();
  fleet::ClientCache cache{
      [] { return profileclient::Identity{"r", "p"}; },
      [&](const profileclient::Identity&) -> base::Result<fleet::ClientCache::ClientPtr> { return api; }};
  fleet::Session session(cache);
  auto [ctx, quit] = base::Context::withCancel(base::Context::background());
  // Cancelled before the press, so the scripted Hold finds the context done and returns its error
  // without reaching `answer`.
  quit();
  base::ScopedLogCapture log;
  HoldAction(session, ctx)("m-1");
  EXPECT_EQ(api->asked, std::vector<std::string>{"m-1/60"}) << "no deadline of its own";
  EXPECT_EQ(log.lines(), std::vector<std::string>{"hold from notification failed for m-1: context canceled"});
}

}  // namespace
}  // namespace desktop::notify
