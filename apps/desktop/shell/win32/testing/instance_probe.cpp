// A start of a program as the single-instance tests need it:
//   instance_probe claim <name> [handover <ms>]   claims; a Primary serves
//       requests until a Quit (exit 0), a Secondary asks the running copy to
//       show itself and exits 0 when it did, else 1
//   instance_probe ask <name> show|preferences|quit|quit-and-wait
// Prints what it became and each request it serves, one line each.
#include <windows.h>

#include <cstdio>
#include <string>

#include "apps/desktop/shell/platform.h"

namespace shell = desktop::shell;

namespace {

const char* requestName(shell::InstanceRequest request) {
  switch (request) {
    case shell::InstanceRequest::Show:
      return "show";
    case shell::InstanceRequest::ShowPreferences:
      return "preferences";
    case shell::InstanceRequest::Quit:
      return "quit";
  }
  return "?";
}

int claim(const std::string& name, shell::ClaimMode mode, std::chrono::milliseconds timeout) {
  auto instance = shell::claimSingleInstance(name, mode, timeout);
  if (instance->role() == shell::InstanceRole::Secondary) {
    std::printf("secondary\n");
    std::fflush(stdout);
    const base::Error err =
        shell::askRunningCopy(name, shell::InstanceRequest::Show, false, timeout);
    if (err) std::printf("error: %s\n", err.message().c_str());
    return err ? 1 : 0;
  }
  std::printf("%s\n", instance->role() == shell::InstanceRole::Primary ? "primary" : "alone");
  std::fflush(stdout);
  instance->onRequest([](shell::InstanceRequest request) {
    std::printf("request %s\n", requestName(request));
    std::fflush(stdout);
    if (request == shell::InstanceRequest::Quit) PostQuitMessage(0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string name = argv[2];
  if (mode == "claim") {
    if (argc == 5 && std::string(argv[3]) == "handover") {
      return claim(name, shell::ClaimMode::HandOver, std::chrono::milliseconds(std::stoi(argv[4])));
    }
    return claim(name, shell::ClaimMode::Now, std::chrono::milliseconds(10000));
  }
  if (mode == "ask" && argc == 4) {
    const std::string what = argv[3];
    const shell::InstanceRequest request = what == "show" ? shell::InstanceRequest::Show
                                           : what == "preferences"
                                               ? shell::InstanceRequest::ShowPreferences
                                               : shell::InstanceRequest::Quit;
    const base::Error err = shell::askRunningCopy(name, request, what == "quit-and-wait",
                                                  std::chrono::milliseconds(10000));
    if (err) {
      std::printf("error: %s\n", err.message().c_str());
      return 1;
    }
    return 0;
  }
  return 2;
}
