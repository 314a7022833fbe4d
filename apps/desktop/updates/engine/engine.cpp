/*
 * Implements an update engine that asks one provider for a release, downloads and verifies it in a
 * staging folder, and hands it to a swap process when the application quits. setUp validates the
 * configuration and prepares the staging root before it makes the engine. From then on check
 * stores an offer, install turns an offer into a stage, and restart passes the stage on. One mutex
 * guards the flags, the offer and the stage, but it is released during provider calls and
 * unpacking, so state() can answer meanwhile.
 */
#include "apps/desktop/updates/engine/engine.h"

#include <fstream>
#include <mutex>

#include "apps/desktop/updates/engine/archive_file.h"
#include "apps/desktop/updates/engine/extract.h"
#include "apps/desktop/updates/engine/platform.h"
#include "apps/desktop/updates/engine/program_files.h"
#include "apps/desktop/updates/engine/signature_check.h"
#include "apps/desktop/updates/engine/staging.h"
#include "apps/desktop/updates/engine/swap.h"
#include "pkg/base/log.h"
#include "pkg/base/quote.h"

namespace desktop::selfupdate {
namespace {

// The most that is read of a VERSION file; anything behind it is ignored.
constexpr std::size_t kVersionFileLimit = 256;

// Returns a view into the caller's bytes, so it must not outlive them.
std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The archive's VERSION file must name the offered version, so that an older
// signed archive served under a newer version number is refused.
base::Error checkVersionFile(const std::filesystem::path& files, const std::string& offered) {
  const std::filesystem::path path = files / "VERSION";
  std::error_code ec;
  // symlink_status does not follow links, so a VERSION that is a symbolic link is refused like a
  // missing one.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
    return base::newError("update archive has no VERSION file");
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(kVersionFileLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Cuts the buffer to the bytes that were read; a file that cannot be opened leaves an empty
  // text.
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::string_view version = trimmed(text);
  // "v1.4.0\n" is trimmed to "v1.4.0" and then matches an offered "1.4.0". Only the file's side
  // loses its "v", so offers have to come without one.
  if (version.starts_with('v')) version.remove_prefix(1);
  if (version != offered) {
    return base::newError("update archive holds version {}, but {} was offered",
                          base::quote(version), base::quote(offered));
  }
  return {};
}

class LocalEngine final : public Engine {
 public:
  // front() needs a provider in the list, which setUp has checked. provider_ is read from config_,
  // so config_ must stay declared before it.
  LocalEngine(Config config, VerificationKey key, std::filesystem::path root,
              std::filesystem::path executable, std::filesystem::path swapProgram)
      : config_(std::move(config)),
        provider_(config_.providers.front()),
        key_(std::move(key)),
        root_(std::move(root)),
        executable_(std::move(executable)),
        swapProgram_(std::move(swapProgram)) {}

  ~LocalEngine() override {
    // An update that was staged but never handed to a swap process goes.
    std::lock_guard lock(mu_);
    // Once applying_ is set, the swap still needs the folder after this process has ended.
    if (staged_ && !applying_) staged_->folder.remove();
  }

  // The first match wins: a staged update still reads as ready while another one downloads, and a
  // failure shows only when nothing else is going on.
  std::string state() const override {
    std::lock_guard lock(mu_);
    if (applying_) return std::string(kStateApplying);
    if (staged_) return std::string(kStateReady);
    if (downloading_) return std::string(kStateDownloading);
    if (checking_ > 0) return std::string(kStateChecking);
    if (failed_) return std::string(kStateFailed);
    return std::string(kStateIdle);
  }

  base::Result<std::optional<Release>> check(const base::Context& ctx) override {
    {
      std::lock_guard lock(mu_);
      ++checking_;
    }
    const CheckRequest request{
        .runningVersion = config_.runningVersion, .platform = platform(), .arch = arch()};
    // Called without the lock, so that a slow answer does not block state() or a restart.
    auto offered = provider_->Check(ctx, request);
    // A version that was rolled back is not offered again; a newer one is.
    if (offered && *offered && (*offered)->version == rolledBackVersion(root_)) offered->reset();
    std::lock_guard lock(mu_);
    --checking_;
    if (!offered) {
      failed_ = true;
      return base::fail(base::wrap(offered.error(), "{}", provider_->Name()));
    }
    failed_ = false;
    // An answer without a release clears the earlier offer too, whereas a failed check has
    // returned above and leaves it in place.
    offered_ = *offered;
    return offered;
  }

  base::Error downloadAndInstall(const base::Context& ctx) override {
    std::optional<Release> release;
    {
      std::lock_guard lock(mu_);
      release = offered_;
    }
    if (!release) return base::newError("no release has been offered; check first");
    return install(ctx, *release);
  }

  base::Error checkAndInstall(const base::Context& ctx) override {
    auto offered = check(ctx);
    if (!offered) return offered.error();
    if (!*offered) return {};
    return install(ctx, **offered);
  }

  base::Error restart(const base::Context& ctx, Relaunch relaunch) override {
    {
      std::lock_guard lock(mu_);
      if (applying_) return base::newError("the staged update is already being applied");
      if (!staged_) return base::newError("no update is staged");
      // The last point where an ended context stops the restart; the stage stays ready for another
      // try.
      if (ctx.done()) return ctx.err();
      // targetId was recorded when the update was staged and is not looked up again, so an
      // executable replaced since then can be told apart.
      const SwapRequest request{.program = swapProgram_,
                                .stageFolder = staged_->folder.path(),
                                .target = executable_,
                                .targetId = staged_->targetId,
                                .version = staged_->release.version,
                                .waitFor = currentProcessId(),
                                .stageLock = staged_->folder.lockFd(),
                                .relaunch = relaunch == Relaunch::Yes};
      // Held while the swap process starts, so a second restart cannot start
      // another one.
      if (auto started = startSwap(request); !started) return started.error();
      // Set only after the swap has started, so a failed start can be tried again.
      applying_ = true;
    }
    // Called after the lock is released: mu_ is not recursive, and what runs at quit may call the
    // engine again.
    if (config_.requestQuit) config_.requestQuit();
    return {};
  }

 private:
  struct Staged {
    Release release;
    StageFolder folder;
    FileId targetId;  // the executable that staged it
  };

  std::string platform() const {
    return config_.platform.empty() ? runningPlatform() : config_.platform;
  }
  std::string arch() const { return config_.arch.empty() ? runningArch() : config_.arch; }

  // Claims the download under the lock, stages without it, and locks again to publish the result.
  // A failed install therefore leaves an earlier stage usable.
  base::Error install(const base::Context& ctx, const Release& release) {
    {
      std::lock_guard lock(mu_);
      if (applying_) return base::newError("the staged update is already being applied");
      if (downloading_) return base::newError("an update download is already in progress");
      // Asking again for the staged version succeeds without a download and without another
      // onReady call.
      if (staged_ && staged_->release.version == release.version) return {};
      // Every path from here has to reach the reset below; a return in between would make later
      // installs fail as already in progress.
      downloading_ = true;
    }
    // The swap applies the stage only to the file that staged it.
    const std::optional<FileId> targetId = fileIdOf(executable_);
    auto folder = makeStageFolder(root_);
    // The first failure counts: no folder, then no executable. stage runs only when both are
    // there.
    base::Error err = !folder     ? folder.error()
                      : !targetId ? base::newError("{} is gone", base::quote(executable_.string()))
                                  : stage(ctx, release, folder->path());

    // Carries the earlier stage's folder out of the locked block, so its files are deleted without
    // holding mu_.
    std::optional<StageFolder> replaced;
    {
      std::lock_guard lock(mu_);
      downloading_ = false;
      // Once the quit has handed a stage to the swap, it stays as it is.
      if (!err && applying_) {
        // restart may have handed over the earlier stage during this download; replacing it now
        // would remove the folder the swap works from.
        err = base::newError("the staged update is already being applied");
      }
      failed_ = static_cast<bool>(err);
      if (!err) {
        if (staged_) replaced = std::move(staged_->folder);
        staged_ = Staged{release, std::move(*folder), *targetId};
      }
    }
    if (err) {
      // The new folder is moved into staged_ only on success, so here it is still this function's
      // to remove.
      if (folder) folder->remove();
      return base::wrap(err, "update {}", release.version);
    }
    if (replaced) replaced->remove();
    if (config_.onReady) config_.onReady(release);
    return {};
  }

  // Downloads into `folder`/archive.zip, verifies, and unpacks into
  // `folder`/files.
  base::Error stage(const base::Context& ctx, const Release& release,
                    const std::filesystem::path& folder) {
    const std::filesystem::path archivePath = folder / "archive.zip";
    auto file = ArchiveFile::create(archivePath, config_.maxArchiveBytes);
    if (!file) return file.error();
    base::Error downloaded =
        provider_->Download(ctx, release, **file, [](std::int64_t, std::int64_t) {});
    if (downloaded) {
      // The cap is the engine's own, so this error does not get the provider's name in front as
      // other download errors do.
      if (base::is<ArchiveTooLarge>(downloaded)) return downloaded;
      return base::wrap(downloaded, "{}", provider_->Name());
    }
    auto digest = (*file)->finish();
    if (!digest) return digest.error();

    // Nothing of the archive is unpacked before its signature is verified.
    if (release.signatureAlgorithm != "ed25519" || !key_.verify(*digest, release.signature)) {
      return base::newError("the archive's signature does not verify with the release signing key");
    }
    const std::filesystem::path files = folder / kStageFilesFolder;
    std::error_code ec;
    std::filesystem::create_directory(files, ec);
    if (ec) return base::newError("make {}: {}", base::quote(files.string()), ec.message());
    if (base::Error err = extractZip(ctx, archivePath, files)) return err;
    // The result in ec is not looked at: the unpacked files do not depend on the archive being
    // gone.
    std::filesystem::remove(archivePath, ec);

    if (base::Error err = checkVersionFile(files, release.version)) return err;
    // The program is published as "fernhollow", whatever the installed
    // file is called; its window program comes with it, as an old one may
    // not work with the new program.
    for (const char* name : {kPublishedProgram, kWindowProgram}) {
      if (base::Error err = checkProgram(files, name)) return err;
    }
    return {};
  }

  // These are set once and read without the lock; the members below mu_ are used only while it is
  // held.
  const Config config_;
  const std::shared_ptr<ReleaseProvider> provider_;
  const VerificationKey key_;
  const std::filesystem::path root_;
  const std::filesystem::path executable_;
  const std::filesystem::path swapProgram_;

  mutable std::mutex mu_;
  // A count and not a flag, because checks may overlap: when one of two ends, the other still
  // shows as checking.
  int checking_ = 0;
  bool downloading_ = false;
  bool failed_ = false;
  bool applying_ = false;
  std::optional<Release> offered_;
  std::optional<Staged> staged_;
};

}  // namespace

// The order matters: the executable must be known before it is checked for replacement, and the
// staging root must be prepared before leftovers are cleared from it.
base::Result<std::shared_ptr<Engine>> setUp(Config config) {
  if (config.providers.size() != 1) {
    return base::fail(base::newError("the update engine needs exactly one release provider, got {}",
                                     config.providers.size()));
  }
  if (!config.providers.front())
    return base::fail(base::newError("the update engine was given no release provider"));
  if (trimmed(config.runningVersion).empty()) {
    return base::fail(base::newError("the update engine needs the running version"));
  }
  auto key = VerificationKey::fromDer(config.publicKey);
  if (!key) return base::fail(key.error());

  std::filesystem::path executable = config.executable;
  if (executable.empty()) {
    auto running = runningExecutable();
    if (!running) return base::fail(running.error());
    executable = *running;
  }
  if (!executable.is_absolute()) {
    return base::fail(base::newError("the executable to update must be an absolute path, not {}",
                                     base::quote(executable.string())));
  }
  std::filesystem::path swapProgram = config.swapProgram;
  // Falls back to the running program, not to `executable`, which the configuration may point at
  // another file.
  if (swapProgram.empty()) {
    auto running = runningExecutable();
    if (!running) return base::fail(running.error());
    swapProgram = *running;
  }

  if (base::Error err = checkReplaceable(executable)) return base::fail(err);

  auto root = defaultStagingRoot();
  if (!root) return base::fail(root.error());
  // Works on the text alone, without following links: "/a/b/../c" becomes "/a/c".
  const std::filesystem::path normalRoot = root->lexically_normal();
  if (base::Error err = preparePrivateFolder(normalRoot)) return base::fail(err);

  // What an earlier run that ended abnormally left behind.
  const Leftovers removed = removeLeftovers(normalRoot, executable);
  if (removed.entries > 0) {
    base::logf("auto-update: removed {} leftover update file(s) or folder(s), {} bytes",
               removed.entries, removed.bytes);
  }

  // Both paths are passed separately because the fields in config may be empty.
  return std::shared_ptr<Engine>(std::make_shared<LocalEngine>(
      std::move(config), std::move(*key), normalRoot, executable, swapProgram));
}

}  // namespace desktop::selfupdate
