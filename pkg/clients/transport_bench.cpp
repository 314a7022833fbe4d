// Signed Machine List calls per second through the generated machine client,
// made the way the app makes it: profile "default" from the command-line
// tool's files under $HOME, endpoint from FERNHOLLOW_API_DOMAIN, the process's
// default HTTP client. scripts/bench-transport runs it against the simulator,
// beside a plain keep-alive client. With "new-connections" every call opens
// a TLS connection of its own (the pool is emptied before each), as the first
// call after a start, a resume or a long idle does.
//
// Usage: transport_bench [SECONDS] [new-connections]   prints one line: "<calls per second>"
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "pkg/base/http.h"
#include "pkg/clients/marlet-sdk/client.h"
#include "pkg/clients/plinth-sdk/configurator/client_options.h"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::stod(argv[1]) : 2.0;
  const bool newConnections = argc > 2 && std::string_view(argv[2]) == "new-connections";
  auto client = marlet::NewClient({plinth::configurator::WithProfile("default")});
  if (!client) {
    std::fprintf(stderr, "transport_bench: %s\n", client.error().message().c_str());
    return 1;
  }
  const auto ctx = base::Context::background();
  const auto call = [&]() -> bool {
    auto out = client->Machine.List(ctx, marlet::NewMachineListInput());
    if (!out) std::fprintf(stderr, "transport_bench: %s\n", out.error().message().c_str());
    return static_cast<bool>(out);
  };
  if (!call()) return 1;  // the first call sets the connection up, as the keep-alive client's does
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  int calls = 0;
  double elapsed = 0;
  while (elapsed < seconds) {
    if (newConnections) base::defaultHttpClient()->closeIdleConnections();
    if (!call()) return 1;
    ++calls;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  std::printf("%.1f\n", calls / elapsed);
  return 0;
}
