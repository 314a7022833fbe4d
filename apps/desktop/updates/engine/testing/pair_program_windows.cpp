// A program of an installed pair for the swap's tests, Windows only. A test
// copies this executable and appends a line "#fh-pair:<name>:<behaviour>" to
// each copy (Windows ignores bytes after the image), so one build serves as
// the old and the new program and window program. A run appends
// "<name> started" to the file FH_PAIR_REPORT, then:
//   up      reports to its health channel, lingers FH_PAIR_LINGER_MS, then
//           appends "<name> ended" to the file FH_PAIR_ENDED (when set), exits 0
//   exit    exits with status 7 at once, without reporting
//   silent  never reports, and lingers 60 s
//   close   closes its health channel without reporting, and lingers 60 s
//   linger  reports, then lingers until it is ended (a running old program)
#include <windows.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/desktop/updates/engine/health.h"
#include "apps/desktop/updates/engine/platform.h"
#include "apps/desktop/updates/engine/swap.h"
#include "pkg/base/env.h"

int main() {
  namespace su = desktop::selfupdate;
  const std::string channel = base::env::get(su::kHealthFdVar);
  su::adoptHealthChannel();
  const auto self = su::runningExecutable();
  if (!self) return 2;
  // Read and closed at once: an open handle would keep the file from being
  // renamed aside, which only the image's own mapping must not.
  std::string text;
  {
    std::ifstream in(*self, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
  }
  const std::string tag = std::string("#fh-") + "pair:";
  const auto at = text.rfind(tag);
  if (at == std::string::npos) return 3;
  const std::string line = text.substr(at + tag.size(), text.find('\n', at) - at - tag.size());
  const std::string name = line.substr(0, line.find(':'));
  const std::string behaviour = line.substr(line.find(':') + 1);
  {
    std::ofstream report(base::env::get("FH_PAIR_REPORT"), std::ios::app | std::ios::binary);
    report << name << " started" << (base::env::lookup(su::kRolledBackVar) ? " after a rollback" : "")
           << '\n';
  }
  if (behaviour == "exit") return 7;
  if (behaviour == "close") {
    if (!channel.empty()) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(std::stoll(channel))));
    ::Sleep(60'000);
    return 0;
  }
  if (behaviour == "silent") {
    ::Sleep(60'000);
    return 0;
  }
  su::reportStarted();
  if (behaviour == "linger") {
    ::Sleep(120'000);
    return 0;
  }
  const std::string linger = base::env::get("FH_PAIR_LINGER_MS");
  ::Sleep(linger.empty() ? 0 : static_cast<DWORD>(std::stoul(linger)));
  if (const auto ended = base::env::lookup("FH_PAIR_ENDED")) {
    std::ofstream(*ended, std::ios::app | std::ios::binary) << name << " ended\n";
  }
  return 0;
}
