// Under Wine: the simulator the test's runner (with_simulator.py) started on
// the build host, named by FH_TEST_SIM_HOME (its HOME as a Windows path) and
// FH_TEST_SIM_READY (its ready line). The runner stops it and removes its
// HOME once the test program has ended.
#include "tools/platform-sim/testing/sim_process.h"

#include "pkg/base/env.h"

namespace platformsim::testing {

SimProcess::SimProcess(const std::string& binary, const std::string& scenario, std::vector<std::string> extra) {
  const auto home = base::env::lookup("FH_TEST_SIM_HOME");
  const auto ready = base::env::lookup("FH_TEST_SIM_READY");
  if (!home || !ready) abortTest("no simulator runs beside this program: run it under with_simulator.py " + binary);
  if (!extra.empty()) abortTest("the runner's simulator was started without extra arguments");
  home_ = *home;
  ready_ = *ready + "\n";
  port_ = portOfReadyLine(ready_);
  // A fresh account, as a simulator of its own would start with.
  const auto [status, body] = control("POST", "/_sim/reset", {{"scenario", scenario}});
  if (status != 200) abortTest("the simulator did not load scenario " + scenario + ": " + body.dump());
}

SimProcess::~SimProcess() = default;

int SimProcess::stop(int) { abortTest("the test's runner owns the simulator; it cannot be stopped from here"); }

}  // namespace platformsim::testing
