// The self-update engine: asks a release provider for a newer release,
// downloads it into a private staging folder while computing its SHA-256
// digest, verifies the Ed25519 signature of that digest, unpacks the archive,
// checks its VERSION file and its two programs, and on restart hands the
// staged pair to a swap process (swap.h) that replaces the running
// executable and the window program beside it, starts the executable, and
// puts the previous pair back when the new one does not come up. Stage
// folders live in "$XDG_CACHE_HOME/Fernhollow/updates" (or
// "~/.cache/Fernhollow/updates"), mode 0700, on Windows in
// "%LOCALAPPDATA%\Fernhollow\updates", each locked by the process that made
// it (staging.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/updates/engine/release.h"
#include "pkg/base/context.h"
#include "pkg/base/result.h"

namespace desktop::selfupdate {

// The engine's state words.
inline constexpr std::string_view kStateIdle = "idle";
inline constexpr std::string_view kStateChecking = "checking";
inline constexpr std::string_view kStateDownloading = "downloading";
inline constexpr std::string_view kStateReady = "ready";        // a verified update is staged
inline constexpr std::string_view kStateFailed = "failed";      // the last check or download failed
inline constexpr std::string_view kStateApplying = "applying";  // the swap process has started

// Whether the swap starts the new version once it is in place. A quit by
// signal (a terminal's Ctrl-C, the session's end) does not: the next start
// runs the new version and checks it.
enum class Relaunch { Yes, No };

// Largest archive the engine accepts.
inline constexpr std::uint64_t kMaxArchiveBytes = 512ull * 1024 * 1024;

struct Config {
  // The running version, as the providers compare it.
  std::string runningVersion;
  // Exactly one provider is supported.
  std::vector<std::shared_ptr<ReleaseProvider>> providers;
  // The verification key: DER SubjectPublicKeyInfo of an Ed25519 key.
  std::vector<unsigned char> publicKey;
  // Operating system and architecture names given to the provider; empty
  // means the running ones (runningPlatform(), runningArch()).
  std::string platform;
  std::string arch;
  // The update-ready event: called with the staged release on the task that
  // staged it, outside the engine's lock.
  std::function<void(const Release&)> onReady;
  // Called by restart once the swap process runs, to end this process.
  std::function<void()> requestQuit;

  // The executable an update replaces; empty means the running one.
  std::filesystem::path executable;
  // The program started in swap mode by restart; empty means the running
  // executable.
  std::filesystem::path swapProgram;
  // Archives larger than this are refused while downloading.
  std::uint64_t maxArchiveBytes = kMaxArchiveBytes;
};

// The engine's operations. Every method may be called from any thread; the
// engine serialises its own state and never holds its lock while waiting on
// the network or the disk.
class Engine {
 public:
  virtual ~Engine() = default;
  // One of the state words above.
  virtual std::string state() const = 0;
  // Asks the provider for a release newer than the running version and
  // remembers it for downloadAndInstall. A release of the version last rolled
  // back is not offered. Provider errors are prefixed with the provider's
  // name.
  virtual base::Result<std::optional<Release>> check(const base::Context& ctx) = 0;
  // Downloads, verifies and stages the release the last check offered, then
  // enters "ready" and emits the update-ready event. Fails when nothing was
  // offered, when a download is already in flight, when the archive is too
  // large, the signature does not verify, the archive does not unpack safely,
  // its VERSION differs from the offered version, or either of the programs
  // "fernhollow" and "fernhollow-window" is missing, not a regular file or
  // not executable. A release already staged is not downloaded again. Once
  // restart has handed a stage to the swap process, a download that ends
  // later fails and removes its own folder, never the handed-over one.
  virtual base::Error downloadAndInstall(const base::Context& ctx) = 0;
  // check, then downloadAndInstall of the release it offered, if any.
  virtual base::Error checkAndInstall(const base::Context& ctx) = 0;
  // Starts the swap process for the staged update, enters "applying" and
  // calls requestQuit. Fails when nothing is staged, when an apply has begun,
  // or when the swap process cannot be started.
  virtual base::Error restart(const base::Context& ctx, Relaunch relaunch) = 0;
};

// Sets an engine up; refuses a configuration it cannot use: no or several
// providers, an empty running version, a key that is not an Ed25519
// SubjectPublicKeyInfo, an executable that is gone or not a regular file, or
// a staging folder it cannot make private. Then removes what earlier runs
// left behind (removeLeftovers) and logs what it reclaimed.
base::Result<std::shared_ptr<Engine>> setUp(Config config);

}  // namespace desktop::selfupdate
