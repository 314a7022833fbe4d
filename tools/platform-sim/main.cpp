// platform-sim: a local HTTPS platform for the desktop app and its tests.
//   platform-sim --listen 127.0.0.1:PORT --data DIR [--scenario NAME]
//                [--clock real|manual] [--downloads DIR]
//                [--release-key PRIV --release-archive ZIP [--release-version V]]
// Writes DIR/ca.pem, DIR/credentials.yml and DIR/settings.yml, prints
// "platform-sim ready: api domain localhost:PORT" and serves until SIGTERM
// or SIGINT (exit 0). See README.md.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/log.h"
#include "tools/platform-sim/account.h"
#include "tools/platform-sim/api.h"
#include "tools/platform-sim/certs.h"
#include "tools/platform-sim/clock.h"
#include "tools/platform-sim/control.h"
#include "tools/platform-sim/downloads.h"
#include "tools/platform-sim/faults.h"
#include "tools/platform-sim/keys.h"
#include "tools/platform-sim/request_log.h"
#include "tools/platform-sim/scenarios.h"
#include "tools/platform-sim/server.h"
#include "tools/release/publish.h"

namespace {

constexpr const char* kUsage =
    "usage: platform-sim --listen HOST:PORT --data DIR [--scenario NAME] [--clock real|manual]\n"
    "                    [--downloads DIR] [--release-key PRIV --release-archive ZIP [--release-version V]]\n"
    "  --listen     address to listen on; port 0 picks a free port (default 127.0.0.1:0)\n"
    "  --data       folder for ca.pem, credentials.yml and settings.yml (made if missing)\n"
    "  --scenario   demo (default), empty, not-activated, large or huge\n"
    "  --clock      real (default: follows the wall clock) or manual (moves only through /_sim/clock)\n"
    "  --downloads  release folder served under /desktop (default DIR/downloads)\n"
    "  --release-key, --release-archive, --release-version\n"
    "               publish ZIP, signed with PRIV, as version V (default 0.0.5) for linux/amd64\n"
    "               into the release folder at start\n";

// Ends with exit code 2 for a bad command line, while fail below gives 1 for trouble in the setup
// that follows.
int usage(const std::string& problem) {
  std::fprintf(stderr, "platform-sim: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

int fail(const std::string& message) {
  base::logf("platform-sim: {}", message);
  return 1;
}

bool writeText(const std::filesystem::path& path, const std::string& text) {
  // If the open fails, the stream stays in its failed state, the write does nothing and the result
  // is false.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  // Options without a default stay out of the map, so contains() below tells whether they were
  // given.
  std::map<std::string, std::string> options = {{"listen", "127.0.0.1:0"}, {"scenario", "demo"}, {"clock", "real"}};
  const std::vector<std::string> known = {"listen",      "data",           "scenario",       "clock",
                                          "downloads",   "release-key",    "release-archive", "release-version"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // The order matters: substr(2) would throw on an argument shorter than two characters, and the
    // "--" test keeps those away from it.
    if (!arg.starts_with("--") || std::find(known.begin(), known.end(), arg.substr(2)) == known.end()) {
      return usage("unknown argument " + arg);
    }
    if (i + 1 >= argc) return usage(arg + " needs a value");
    // Takes the next argument whatever it looks like, even one starting with "--". When an option
    // is repeated, the last value wins.
    options[arg.substr(2)] = argv[++i];
  }
  if (!options.contains("data")) return usage("missing --data");
  const std::string listen = options["listen"];
  // Searching from the end lets the host contain colons itself: "[::1]:8443" splits into "[::1]"
  // and "8443".
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) return usage("--listen takes HOST:PORT");
  const std::string host = listen.substr(0, colon);
  int port = 0;
  try {
    // Throws when there are no digits and when the number does not fit an int; both end as a usage
    // error.
    port = std::stoi(listen.substr(colon + 1));
  } catch (const std::exception&) {
    return usage("--listen takes HOST:PORT");
  }
  // Port 0 is allowed; the number really bound comes back from bind.
  if (port < 0 || port > 65535) return usage("the port must lie between 0 and 65535");
  auto mode = platformsim::SimClock::parseMode(options["clock"]);
  if (!mode) return usage(mode.error().message());

  const std::filesystem::path data = options["data"];
  const std::filesystem::path downloadDir =
      options.contains("downloads") ? std::filesystem::path(options["downloads"]) : data / "downloads";
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  std::filesystem::create_directories(downloadDir, ec);
  // This test decides instead of the error code above, so a folder that already exists is as good
  // as a new one.
  if (!std::filesystem::is_directory(data)) return fail("cannot make the data folder " + data.string());
  // Comparing the two answers is true exactly when one option is given without the other.
  if (options.contains("release-key") != options.contains("release-archive")) {
    return usage("--release-key and --release-archive go together");
  }
  if (options.contains("release-key")) {
    // The same layout and signature as the release tool's publish command.
    const release::PublishRequest request{.privateKey = options["release-key"],
                                          .version = options.contains("release-version") ? options["release-version"]
                                                                                         : std::string("0.0.5"),
                                          .platform = "linux",
                                          .arch = "amd64",
                                          .archive = options["release-archive"],
                                          .dir = downloadDir};
    // Publishing happens before the server starts, so the first download request can already find
    // the release.
    if (base::Error err = release::publish(request)) return fail("could not publish the release: " + err.message());
    base::logf("platform-sim: published release {} for linux/amd64", request.version);
  }

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the blocked mask, and a dropped connection must not kill us.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // This must come before any thread starts: a thread with the signals unblocked could receive
  // SIGTERM and end the process by default, without the orderly stop below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a closed connection then fails with EPIPE instead of raising the signal.
  signal(SIGPIPE, SIG_IGN);

  auto ca = platformsim::CertificateAuthority::create();
  if (!ca) return fail(ca.error().message());
  if (!writeText(data / "ca.pem", (*ca)->caPem())) return fail("cannot write " + (data / "ca.pem").string());
  const platformsim::KeyStore keys = platformsim::KeyStore::generate();
  // Keys are new at each start, so files from an earlier run are replaced. It happens before the
  // ready line, so a client that waits for that line reads the current keys.
  if (base::Error err = platformsim::writeCliFiles(keys, data)) return fail(err.message());

  platformsim::SimClock clock(*mode);
  platformsim::Account account(clock);
  platformsim::Faults faults;
  platformsim::RequestLog requests;
  platformsim::ConnectionCounter connections;
  // The control endpoint keeps references to the five objects above, so they are declared first
  // and destroyed after it.
  platformsim::Control control(account, clock, faults, requests, connections, options["scenario"]);
  // A scenario that cannot be loaded counts as a bad command line and exits with 2, before any
  // port is opened.
  if (base::Error err = control.load(options["scenario"])) return usage(err.message());
  platformsim::Api api(account, keys, faults, requests);
  platformsim::Downloads downloads(downloadDir);

  platformsim::SimServer server(**ca, api, control, downloads, faults, connections);
  // Binding here and not in the serving thread lets a failure end the program with 1, and gives
  // the port number for the ready line.
  auto bound = server.bind(host, port);
  if (!bound) return fail(bound.error().message());
  // A thread's join has no time limit, so this promise is what lets the shutdown below wait for a
  // limited time.
  std::promise<void> served;
  std::future<void> servingEnded = served.get_future();
  // The lambda refers to locals of main. They stay alive because main leaves only after joining
  // this thread or through _Exit.
  std::thread serving([&server, &served] {
    server.run();
    served.set_value();
  });

  base::logf("platform-sim: scenario {}, clock {}, serving https://<service>.<region>.localhost:{}/api, "
             "control https://localhost:{}/_sim/, downloads https://localhost:{}/desktop",
             options["scenario"], options["clock"], *bound, *bound, *bound);
  std::printf("platform-sim ready: api domain localhost:%d\n", *bound);
  // Output to a pipe is buffered in full, so without the flush a test waiting for the ready line
  // could wait forever.
  std::fflush(stdout);

  int received = 0;
  // The main thread sleeps here while the other one serves. A stop signal that came during the
  // setup is still pending because it was blocked, and is taken at once.
  sigwait(&stopSignals, &received);
  base::logf("platform-sim: stopping on signal {}", received);
  server.stop();
  // A client's idle keep-alive connection holds a worker until it closes or
  // the keep-alive time ends; the process does not wait for that.
  if (servingEnded.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    base::logf("platform-sim: stopped with client connections still open");
    // _Exit does not flush streams, so all of them are flushed by hand first.
    std::fflush(nullptr);
    // Skips destructors on purpose: returning would destroy a thread that is still joinable, which
    // calls std::terminate, and would take away objects its workers may still use.
    std::_Exit(0);
  }
  // run() has already returned, so this takes only a moment, but the thread must be joined before
  // its object is destroyed.
  serving.join();
  return 0;
}
