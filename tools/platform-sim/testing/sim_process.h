// Test helper: the simulator with a fresh HOME whose ".fernhollow" folder is
// the simulator's data folder, so the generated clients find the credentials
// and settings it writes. On Linux it is a child process of the test
// program. A Windows program under Wine can start a Linux program but can
// neither wait for it nor stop it, so a Windows test's runner
// (with_simulator.py) starts the build host's simulator beside the test
// program, which reaches it over loopback.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platformsim::testing {

class SimProcess {
 public:
  // Starts `binary` with --listen 127.0.0.1:0, --clock manual, the scenario
  // and any extra arguments, and waits for its ready line (aborts the test
  // program when it does not come within ten seconds). Under Wine: attaches
  // to the runner's simulator and loads the scenario; extra arguments abort
  // the test program, as that simulator was started without them.
  SimProcess(const std::string& binary, const std::string& scenario, std::vector<std::string> extra = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data() const { return home_ / ".fernhollow"; }
  std::string readyLine() const { return ready_; }

  // Points HOME, FERNHOLLOW_API_DOMAIN and FERNHOLLOW_CA_BUNDLE at this
  // simulator and unsets the other FERNHOLLOW_* variables.
  void exportEnvironment() const;

  // One control call; gives the status and the JSON answer.
  std::pair<int, nlohmann::json> control(const std::string& method, const std::string& path,
                                         const nlohmann::json& body = nullptr) const;

  // Sends the signal and waits; gives the exit status (-1 when killed by a
  // signal or already reaped). Linux only: under Wine the runner owns the
  // simulator, and a call aborts the test program.
  int stop(int signal);
  // What the simulator wrote to standard error so far.
  std::string log() const;

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string ready_;
};

// For the platform files: ends the test program with the reason, and reads
// the port from the simulator's ready line.
[[noreturn]] void abortTest(const std::string& why);
int portOfReadyLine(const std::string& line);

}  // namespace platformsim::testing
