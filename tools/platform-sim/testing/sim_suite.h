// Test fixture: one simulator shared by every test of a suite (demo account,
// manual clock), with its environment exported for the generated clients.
// The test program defines PLATFORM_SIM as the simulator's path.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tools/platform-sim/testing/sim_process.h"

#ifndef PLATFORM_SIM
#error "PLATFORM_SIM must name the simulator binary"
#endif

namespace platformsim::testing {

class SimSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new SimProcess(PLATFORM_SIM, "demo");
    sim_->exportEnvironment();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  // Reloads a scenario: fresh account, no faults, an empty request log.
  static void reset(const std::string& scenario) {
    auto [status, body] = sim_->control("POST", "/_sim/reset", {{"scenario", scenario}});
    ASSERT_EQ(status, 200) << body.dump();
  }
  // Moves the simulated clock on.
  static void advance(double seconds) {
    auto [status, body] = sim_->control("POST", "/_sim/clock", {{"advanceSeconds", seconds}});
    ASSERT_EQ(status, 200) << body.dump();
  }

  static inline SimProcess* sim_ = nullptr;
};

}  // namespace platformsim::testing
