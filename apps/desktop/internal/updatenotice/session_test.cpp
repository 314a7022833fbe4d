/*
 * Runs Session over a live State and over none, with a counter standing in for the application's
 * quit and a log capture to see what State wrote.
 */
#include "apps/desktop/internal/updatenotice/session.h"

#include <gtest/gtest.h>

#include "pkg/base/log.h"

namespace desktop::updatenotice {
namespace {

TEST(SessionTest, ShowsTheStagedVersionAndAsksForTheRestart) {
  auto state = std::make_shared<State>();
  Session session(state);
  int restarts = 0;
  state->OnRestart([&] { ++restarts; });
  EXPECT_EQ(session.PendingUpdate(), std::nullopt);
  {
    base::ScopedLogCapture log;
    state->Staged("0.0.5");
  }
  // The session holds no copy of the version, so one staged after its construction shows up here.
  EXPECT_EQ(session.PendingUpdate(), Notice{"0.0.5"});
  session.RestartForUpdate();
  EXPECT_EQ(restarts, 1);
}

TEST(SessionTest, WithoutAStateAnswersNoneAndIgnoresRestarts) {
  base::ScopedLogCapture log;
  Session session(nullptr);
  EXPECT_EQ(session.PendingUpdate(), std::nullopt);
  session.RestartForUpdate();
  // State::Restart logs even when no action is set, so an empty log shows that the null session
  // never got that far.
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace desktop::updatenotice
