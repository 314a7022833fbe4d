// The update archive: the input is offered as a signed release and staged by
// the self-update engine exactly as the app stages one (download into a stage
// folder, digest, Ed25519 check with the pinned key, safe unpacking, VERSION
// check), in a private cache folder. Whatever the archive holds, nothing may
// land outside the stage folder and no link may be left anywhere.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "apps/desktop/updates/engine/engine.h"
#include "apps/desktop/updates/testing/signing_key.h"
#include "fuzz/support/temp_dir.h"
#include "pkg/base/context.h"

namespace {

namespace fs = std::filesystem;
using namespace desktop::selfupdate;

constexpr std::string_view kVersion = "0.0.5";

const desktop::updates::testing::SigningKey& releaseKey() {
  static const desktop::updates::testing::SigningKey key;
  return key;
}

// Offers the fuzz input as version 0.0.5, signed with the release key.
class InputProvider final : public ReleaseProvider {
 public:
  explicit InputProvider(std::string_view archive) : archive_(archive) {}
  std::string Name() const override { return "fuzz"; }
  base::Result<std::optional<Release>> Check(const base::Context&, const CheckRequest& request) override {
    Release release;
    release.version = std::string(kVersion);
    release.artifact = Artifact{"fernhollow.zip", "zip", request.platform, request.arch};
    release.digestAlgorithm = "sha256";
    release.signatureAlgorithm = "ed25519";
    release.signature = releaseKey().signDigestOf(archive_);
    release.size = static_cast<std::int64_t>(archive_.size());
    return release;
  }
  base::Error Download(const base::Context&, const Release&, ArchiveWriter& writer,
                       const ProgressFunc& progress) override {
    if (base::Error err = writer.write(archive_)) return err;
    progress(static_cast<std::int64_t>(archive_.size()), static_cast<std::int64_t>(archive_.size()));
    return {};
  }

 private:
  std::string_view archive_;
};

struct Folders {
  fs::path cache;      // XDG_CACHE_HOME: the engine's staging root lives below it
  fs::path install;    // where the running program would be
  fs::path neighbour;  // a folder beside the cache, to see nothing lands there
};

const Folders& folders() {
  static const Folders f = [] {
    const fs::path& root = fuzzing::tempDir();
    Folders made{root / "cache", root / "install", root / "neighbour"};
    fs::create_directories(made.cache);
    fs::create_directories(made.install);
    fs::create_directories(made.neighbour);
    fuzzing::writeFile(made.install / "fernhollow", "#!/bin/sh\n");  // the engine wants a real executable
    ::setenv("XDG_CACHE_HOME", made.cache.c_str(), 1);
    return made;
  }();
  return f;
}

void checkNothingEscaped() {
  const fs::path& root = fuzzing::tempDir();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) std::abort();
    const fs::path& path = it->path();
    const bool underCache = std::mismatch(folders().cache.begin(), folders().cache.end(), path.begin()).first ==
                            folders().cache.end();
    if (!underCache && path != folders().cache && path != folders().install && path != folders().neighbour &&
        path != folders().install / "fernhollow") {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Folders& f = folders();
  Config config;
  config.runningVersion = "0.0.4";
  config.providers = {std::make_shared<InputProvider>(
      std::string_view(reinterpret_cast<const char*>(data), size))};
  config.publicKey = releaseKey().publicDer();
  config.platform = "linux";
  config.arch = "amd64";
  config.executable = f.install / "fernhollow";
  config.swapProgram = f.install / "fernhollow";
  {
    auto engine = setUp(std::move(config));
    if (!engine) {
      std::fprintf(stderr, "setUp: %s\n", engine.error().message().c_str());
      std::abort();
    }
    if (base::Error err = (*engine)->checkAndInstall(base::Context::background())) (void)err.message();
    checkNothingEscaped();
  }  // the engine removes what it staged
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(f.cache, ignored)) fs::remove_all(entry.path(), ignored);
  return 0;
}
