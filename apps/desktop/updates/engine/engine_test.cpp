#include "apps/desktop/updates/engine/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "apps/desktop/updates/engine/swap.h"
#include "apps/desktop/updates/testing/process.h"
#include "apps/desktop/updates/testing/signing_key.h"
#include "apps/desktop/updates/testing/zip.h"
#include "apps/desktop/updates/engine/staging.h"
#include "pkg/base/log.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"

namespace desktop::selfupdate {
namespace {

using namespace std::chrono_literals;
using updates::testing::readFile;
using updates::testing::SigningKey;
using updates::testing::ZipEntry;

// A provider that offers one release and serves its archive from memory. A
// download may be held at a gate until the test opens it.
class FakeProvider : public ReleaseProvider {
 public:
  std::string Name() const override { return "fake.example"; }

  base::Result<std::optional<Release>> Check(const base::Context&,
                                             const CheckRequest& request) override {
    std::lock_guard lock(mu_);
    requests.push_back(request);
    // An error set by the test wins over an offer.
    if (checkError) return base::fail(checkError);
    return offer;
  }

  base::Error Download(const base::Context& ctx, const Release& release, ArchiveWriter& writer,
                       const ProgressFunc& progress) override {
    std::string bytes;
    {
      std::unique_lock lock(mu_);
      // Counted before the gate, so awaitDownload can return while this download is still held.
      ++downloads;
      downloadedVersions.push_back(release.version);
      entered_ = true;
      // Wakes awaitDownload. The wait below looks again every 5 ms, because cancelling the context
      // does not notify this condition variable.
      changed_.notify_all();
      while (gated && !ctx.done()) changed_.wait_for(lock, 5ms);
      // Looked at after the gate, so a cancelled download ends before it writes a byte.
      if (ctx.done()) return ctx.err();
      // Copied under the lock and then served without it. at() throws when the test stored no
      // archive for this version.
      bytes = archives.at(release.version);
    }
    // Serves the archive in several writes, as a network would: 2500 bytes go out as 1000, 1000
    // and 500.
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, bytes.size() - at);
      if (base::Error err = writer.write(std::span<const char>(bytes.data() + at, n))) return err;
      progress(static_cast<std::int64_t>(at + n), static_cast<std::int64_t>(bytes.size()));
    }
    return {};
  }

  // Waits until the n-th download has begun.
  void awaitDownload(int n = 1) {
    // The count is tested under the lock, so a download that began before this call is seen as
    // well.
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this, n] { return entered_ && downloads >= n; });
  }
  void open() {
    std::lock_guard lock(mu_);
    gated = false;
    // Lets a held download go on at once instead of at its next look.
    changed_.notify_all();
  }

  // Set by the test before use.
  std::optional<Release> offer;
  std::map<std::string, std::string> archives;  // by version
  base::Error checkError;
  bool gated = false;
  // Seen by the test afterwards.
  std::vector<CheckRequest> requests;
  std::vector<std::string> downloadedVersions;
  int downloads = 0;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool entered_ = false;
};

// The zip is written to a scratch file, read back and removed, so that later checks of the folder
// do not meet it.
std::string zipBytes(const std::filesystem::path& dir, const std::vector<ZipEntry>& entries) {
  const auto path = dir / "made.zip";
  updates::testing::writeZip(path, entries);
  std::string bytes = readFile(path);
  std::filesystem::remove(path);
  return bytes;
}

// Signature and version are given separately, so a test can pair a version with a signature made
// for other bytes or by another key.
Release releaseOf(const std::string& version, const std::vector<unsigned char>& signature) {
  Release r;
  r.version = version;
  r.displayName = "Fernhollow " + version;
  r.artifact = {
      .fileName = "Fernhollow-linux.zip", .fileType = "zip", .platform = "linux", .arch = "amd64"};
  r.digestAlgorithm = "sha256";
  r.signatureAlgorithm = "ed25519";
  r.signature = signature;
  return r;
}

// Member order matters here: cache_ and root_ are built from dir_, so dir_ has to be declared
// before them. The environment variable is in place before a test body sets up an engine.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "install");
    dir_.write("install/fernhollow", "old program");
    // Stands in for the swap program by recording the variables it was started with. The list is
    // written to a temporary name and then moved, so a test that sees swap-env finds it complete;
    // sorting makes the order predictable.
    swapProgram_ =
        dir_.write("swap.sh", "#!/bin/sh\nenv | grep '^FERNHOLLOW_UPDATE_SWAP' | sort > '" +
                                  (dir_.path() / "swap-env.tmp").string() + "'\nmv '" +
                                  (dir_.path() / "swap-env.tmp").string() + "' '" +
                                  (dir_.path() / "swap-env").string() + "'\n");
    std::filesystem::permissions(swapProgram_, std::filesystem::perms(0755));
  }

  // A configuration that setUp accepts; tests change single fields of it. The callbacks hold a
  // pointer to the fixture, so an engine must be gone before the fixture is.
  Config config() {
    Config c;
    c.runningVersion = "0.0.4";
    c.providers = {provider_};
    c.publicKey = key_.publicDer();
    c.platform = "linux";
    c.arch = "amd64";
    // A download on another thread may call this, hence the lock.
    c.onReady = [this](const Release& r) {
      std::lock_guard lock(mu_);
      ready_.push_back(r.version);
    };
    c.requestQuit = [this] { ++quits_; };
    c.executable = dir_.path() / "install" / "fernhollow";
    c.swapProgram = swapProgram_;
    return c;
  }

  // Reports a refused configuration as a test failure and gives null, so a test that goes on must
  // expect a usable engine.
  std::shared_ptr<Engine> engine(Config c) {
    auto made = setUp(std::move(c));
    if (!made) ADD_FAILURE() << made.error().message();
    return made ? *made : nullptr;
  }

  // A well-formed archive of `version` holding `version` in VERSION.
  std::string goodArchive(const std::string& version) {
    // The newline after the version also exercises the trimming of VERSION. Both programs need
    // mode 0755 to pass the engine's check.
    return zipBytes(
        dir_.path(),
        {{.path = "VERSION", .content = version + "\n"},
         {.path = "fernhollow", .content = "new program " + version, .mode = 0755},
         {.path = "fernhollow-window", .content = "new window program " + version, .mode = 0755}});
  }

  // Offers `version` with `archive`, signed by the configured key.
  void offer(const std::string& version, const std::string& archive) {
    // Archives of earlier versions stay available; only the offer is replaced. The provider's lock
    // is not taken, so call this while no check or download is running.
    provider_->archives[version] = archive;
    provider_->offer = releaseOf(version, key_.signDigestOf(archive));
  }

  std::vector<std::filesystem::path> stageFolders() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // With the error code, a staging root that does not exist gives an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(root_, ec)) out.push_back(e.path());
    return out;
  }

  std::vector<std::string> ready() {
    std::lock_guard lock(mu_);
    return ready_;
  }

  base::testing::TempDir dir_;
  // Restores the variable when the fixture goes, so tests do not see each other's cache folder.
  base::testing::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
  const std::filesystem::path root_ = dir_.path() / "cache" / "Fernhollow" / "updates";
  SigningKey key_;
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::string swapProgram_;
  std::mutex mu_;
  std::vector<std::string> ready_;
  // Atomic because requestQuit may run on a thread other than the one that reads it.
  std::atomic<int> quits_{0};
};

// Each case starts from a good configuration and spoils one thing, so the message has to come from
// the check for that thing.
TEST_F(EngineTest, SetUpRefusesWhatItCannotUse) {
  struct Case {
    std::function<void(Config&)> change;
    std::string message;
  };
  // The lists cover zero, two and a null provider separately, since a null one passes the count
  // check. The running version is a blank, not an empty text, to show that it is trimmed first.
  const std::vector<Case> cases = {
      {[](Config& c) { c.providers.clear(); },
       "the update engine needs exactly one release provider, got 0"},
      {[this](Config& c) { c.providers.push_back(provider_); },
       "the update engine needs exactly one release provider, got 2"},
      {[](Config& c) { c.providers = {nullptr}; },
       "the update engine was given no release provider"},
      {[](Config& c) { c.runningVersion = " "; }, "the update engine needs the running version"},
      {[](Config& c) {
         c.publicKey = {1, 2, 3};
       },
       "the update verification key is not a DER SubjectPublicKeyInfo"},
      {[](Config& c) { c.executable = "relative/fernhollow"; },
       R"(the executable to update must be an absolute path, not "relative/fernhollow")"},
      // Known before anything is downloaded: nothing could be replaced.
      {[this](Config& c) { c.executable = dir_.path() / "install" / "missing"; },
       "cannot update in place: the running executable \"" +
           (dir_.path() / "install" / "missing").string() + "\" is gone"},
      {[this](Config& c) { c.executable = dir_.path() / "install"; },
       "cannot update in place: \"" + (dir_.path() / "install").string() +
           "\" is not a regular file"},
  };
  for (const Case& c : cases) {
    // A fresh configuration each time, so that no change carries over to the next case.
    Config cfg = config();
    c.change(cfg);
    auto made = setUp(std::move(cfg));
    ASSERT_FALSE(made.has_value()) << c.message;
    EXPECT_EQ(made.error().message(), c.message);
  }
}

TEST(EngineConfigTest, RefusesArchivesOver512MiBUnlessToldOtherwise) {
  EXPECT_EQ(Config{}.maxArchiveBytes, 512ull * 1024 * 1024);
}

TEST_F(EngineTest, SetUpMakesThePrivateStagingFolderInTheUsersCache) {
  auto e = engine(config());
  ASSERT_TRUE(e);
  struct stat st {};
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  // Group and others get no access, and the owner needs all three bits to use a folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(e->state(), kStateIdle);
}

TEST_F(EngineTest, ChecksWithTheRunningVersionAndNames) {
  // With both names empty the engine has to fill in those of the running system, so the values
  // expected below hold on 64-bit x86 Linux.
  Config c = config();
  c.platform.clear();
  c.arch.clear();
  auto e = engine(std::move(c));
  auto none = e->check(base::Context::background());
  ASSERT_TRUE(none.has_value());
  // The provider has no offer, which is a successful check with an empty result, not an error.
  EXPECT_FALSE(none->has_value());
  ASSERT_EQ(provider_->requests.size(), 1u);
  EXPECT_EQ(provider_->requests[0].runningVersion, "0.0.4");
  EXPECT_EQ(provider_->requests[0].platform, "linux");
  EXPECT_EQ(provider_->requests[0].arch, "amd64");
}

// The provider's name goes in front of its error, and a failed check alone is enough to enter
// "failed".
TEST_F(EngineTest, LabelsProviderErrorsWithItsName) {
  auto e = engine(config());
  provider_->checkError = base::newError("read latest version: boom");
  auto release = e->check(base::Context::background());
  ASSERT_FALSE(release.has_value());
  EXPECT_EQ(release.error().message(), "fake.example: read latest version: boom");
  EXPECT_EQ(e->state(), kStateFailed);
}

// Follows a good update through to "ready": one stage folder with both programs, no archive left
// in it, and the installed program untouched, since replacing it is the swap's work.
TEST_F(EngineTest, StagesAVerifiedReleaseAndEmitsTheReadyEvent) {
  auto e = engine(config());
  offer("0.0.5", goodArchive("0.0.5"));
  ASSERT_FALSE(e->checkAndInstall(base::Context::background()));
  EXPECT_EQ(e->state(), kStateReady);
  EXPECT_EQ(ready(), std::vector<std::string>{"0.0.5"});

  const auto folders = stageFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].filename().string().starts_with("stage-"));
  EXPECT_EQ(readFile(folders[0] / "files" / "fernhollow"), "new program 0.0.5");
  EXPECT_EQ(readFile(folders[0] / "files" / "fernhollow-window"), "new window program 0.0.5");
  EXPECT_FALSE(std::filesystem::exists(folders[0] / "archive.zip"))
      << "only the unpacked files are kept";
  EXPECT_EQ(readFile(dir_.path() / "install" / "fernhollow"), "old program");

  // The same release is not fetched twice, nor announced again.
  ASSERT_FALSE(e->checkAndInstall(base::Context::background()));
  // The second call still asks the provider, but install returns at the version comparison, before
  // it makes a folder.
  EXPECT_EQ(provider_->downloads, 1);
  EXPECT_EQ(ready().size(), 1u);
}

TEST_F(EngineTest, ANewerReleaseReplacesTheStagedOne) {
  auto e = engine(config());
  offer("0.0.5", goodArchive("0.0.5"));
  ASSERT_FALSE(e->checkAndInstall(base::Context::background()));
  // Kept to show below that the newer release went into a folder of its own instead of being
  // unpacked over the first.
  const auto first = stageFolders();
  offer("0.0.6", goodArchive("0.0.6"));
  ASSERT_FALSE(e->checkAndInstall(base::Context::background()));
  const auto second = stageFolders();
  // One folder is left, so the replaced stage was removed from the disk as well.
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  EXPECT_EQ(readFile(second[0] / "files" / "fernhollow"), "new program 0.0.6");
  EXPECT_EQ(ready(), (std::vector<std::string>{"0.0.5", "0.0.6"}));
}

// One archive the engine must refuse, with the signature to give it and the error to expect. The
// defaults are a good signature and the normal cap, so a case names only what it spoils.
struct Refusal {
  std::string name;
  std::vector<ZipEntry> entries;
  // RightKeyOtherAlgorithm: a good signature the release says is of another kind.
  enum class Signer { Right, Other, Tampered, RightKeyOtherAlgorithm } signer = Signer::Right;
  std::string message;  // after "update 0.0.5: "
  std::uint64_t cap = kMaxArchiveBytes;
};

class EngineRefusalTest : public EngineTest, public ::testing::WithParamInterface<Refusal> {};

// Whatever the reason for the refusal, the outcome has to be the same: the exact message,
// "failed", no ready event, no stage folder and the old program in place.
TEST_P(EngineRefusalTest, LeavesNothingStagedAndSaysWhy) {
  const Refusal& r = GetParam();
  Config c = config();
  c.maxArchiveBytes = r.cap;
  auto e = engine(std::move(c));
  std::vector<ZipEntry> entries = r.entries;
  for (ZipEntry& entry : entries) {
    // The temporary folder's path is not known when the cases are listed, so "{dir}" is replaced
    // here in the entry and further down in the message.
    if (auto at = entry.path.find("{dir}"); at != std::string::npos)
      entry.path.replace(at, 5, dir_.path().string());
  }
  const std::string archive = zipBytes(dir_.path(), entries);
  provider_->archives["0.0.5"] = archive;
  // A second, freshly made key pair whose signatures the configured public key must not accept.
  SigningKey other;
  switch (r.signer) {
    case Refusal::Signer::Right:
      provider_->offer = releaseOf("0.0.5", key_.signDigestOf(archive));
      break;
    case Refusal::Signer::Other:
      provider_->offer = releaseOf("0.0.5", other.signDigestOf(archive));
      break;
    case Refusal::Signer::Tampered:
      // Signed by the right key, but over the archive with one more byte, so the signature is well
      // formed and belongs to another digest.
      provider_->offer = releaseOf("0.0.5", key_.signDigestOf(archive + "x"));
      break;
    case Refusal::Signer::RightKeyOtherAlgorithm:
      provider_->offer = releaseOf("0.0.5", key_.signDigestOf(archive));
      // The signature itself would verify; the refusal has to come from the algorithm's name.
      provider_->offer->signatureAlgorithm = "rsa-sha256";
      break;
  }

  base::Error err = e->checkAndInstall(base::Context::background());
  std::string message = "update 0.0.5: " + r.message;
  if (auto at = message.find("{dir}"); at != std::string::npos)
    message.replace(at, 5, dir_.path().string());
  EXPECT_EQ(err.message(), message);
  EXPECT_EQ(e->state(), kStateFailed);
  EXPECT_TRUE(ready().empty());
  EXPECT_TRUE(stageFolders().empty()) << "a refused download leaves no stage folder";
  // The place an absolute entry would have been written to, had the unpacking followed its path.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escape"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "escape"));
  EXPECT_EQ(readFile(dir_.path() / "install" / "fernhollow"), "old program");
}

// The smallest set of entries the engine accepts. The three constants below pick entries by
// position, so keep this order.
const std::vector<ZipEntry> kGood = {
    {.path = "VERSION", .content = "0.0.5\n"},
    {.path = "fernhollow", .content = "new", .mode = 0755},
    {.path = "fernhollow-window", .content = "new window", .mode = 0755}};
const ZipEntry kVersion = kGood[0];
const ZipEntry kProgram = kGood[1];
const ZipEntry kWindow = kGood[2];
const std::string kBadSignature =
    "the archive's signature does not verify with the release signing key";

// Takes the list by value, so adding an entry leaves kGood as it was for the other cases.
std::vector<ZipEntry> plus(std::vector<ZipEntry> entries, ZipEntry extra) {
  entries.push_back(std::move(extra));
  return entries;
}

// Several cases break two rules to pin the order of the checks. A bad signature on an archive with
// "../escape" must give the signature message, and the older version also lacks the window program
// but must fail on VERSION. The folder case has mode 0755, so it fails on its type, not its mode.
// For the 100-byte cap, the zip records alone are large enough: 3 × (30 + 46) + 22 = 250 bytes,
// before names and content.
INSTANTIATE_TEST_SUITE_P(
    Archives, EngineRefusalTest,
    ::testing::Values(Refusal{"TamperedArchive", kGood, Refusal::Signer::Tampered, kBadSignature},
                      Refusal{"AnotherKey", kGood, Refusal::Signer::Other, kBadSignature},
                      Refusal{"AnotherAlgorithm", kGood, Refusal::Signer::RightKeyOtherAlgorithm,
                              kBadSignature},
                      // The signature is checked before anything is unpacked.
                      Refusal{"BadSignatureBeforeUnpacking",
                              plus(kGood, {.path = "../escape", .content = "x"}),
                              Refusal::Signer::Other, kBadSignature},
                      Refusal{"OlderVersionInside",
                              {{.path = "VERSION", .content = "0.0.3\n"},
                               {.path = "fernhollow", .content = "old", .mode = 0755}},
                              Refusal::Signer::Right,
                              R"(update archive holds version "0.0.3", but "0.0.5" was offered)"},
                      Refusal{"NoVersionFile",
                              {{.path = "fernhollow", .content = "new", .mode = 0755}},
                              Refusal::Signer::Right,
                              "update archive has no VERSION file"},
                      Refusal{"NoExecutable",
                              {{.path = "VERSION", .content = "0.0.5"}},
                              Refusal::Signer::Right,
                              R"(update archive has no executable "fernhollow")"},
                      Refusal{"ProgramNotExecutable",
                              {kVersion, {.path = "fernhollow", .content = "new"}, kWindow},
                              Refusal::Signer::Right,
                              R"(update archive's "fernhollow" is not executable)"},
                      // The window program must come with the program it matches.
                      Refusal{"NoWindowProgram", {kVersion, kProgram}, Refusal::Signer::Right,
                              R"(update archive has no executable "fernhollow-window")"},
                      Refusal{"WindowProgramIsALink",
                              {kVersion, kProgram,
                               {.path = "fernhollow-window",
                                .content = "fernhollow",
                                .kind = ZipEntry::Kind::Symlink}},
                              Refusal::Signer::Right,
                              R"(update archive entry "fernhollow-window" is a link)"},
                      Refusal{"WindowProgramIsAFolder",
                              {kVersion, kProgram,
                               {.path = "fernhollow-window/",
                                .content = "",
                                .mode = 0755,
                                .kind = ZipEntry::Kind::Folder},
                               {.path = "fernhollow-window/run", .content = "x", .mode = 0755}},
                              Refusal::Signer::Right,
                              R"(update archive's "fernhollow-window" is not a regular file)"},
                      Refusal{"WindowProgramNotExecutable",
                              {kVersion, kProgram,
                               {.path = "fernhollow-window", .content = "new window"}},
                              Refusal::Signer::Right,
                              R"(update archive's "fernhollow-window" is not executable)"},
                      Refusal{"DotDotPath", plus(kGood, {.path = "../escape", .content = "x"}),
                              Refusal::Signer::Right,
                              R"(update archive entry "../escape" has a ".." in its path)"},
                      Refusal{"AbsolutePath", plus(kGood, {.path = "{dir}/escape", .content = "x"}),
                              Refusal::Signer::Right,
                              R"(update archive entry "{dir}/escape" has an absolute path)"},
                      Refusal{"TooLarge", kGood, Refusal::Signer::Right,
                              "update archive is larger than 100 bytes", 100}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineTest, ARenamedInstallStagesThePublishedProgram) {
  // The installed file has a name of its own, while the archive keeps the published one. The
  // staged files must carry the published names, whatever the executable is called.
  dir_.write("install/fh-packaged", "old program");
  Config c = config();
  c.executable = dir_.path() / "install" / "fh-packaged";
  auto e = engine(std::move(c));
  offer("0.0.5", goodArchive("0.0.5"));
  ASSERT_FALSE(e->checkAndInstall(base::Context::background()));
  EXPECT_EQ(readFile(stageFolders().at(0) / "files" / "fernhollow"), "new program 0.0.5");
  EXPECT_EQ(readFile(stageFolders().at(0) / "files" / "fernhollow-window"),
            "new window program 0.0.5");

  // An archive that names the program after the installed file is refused.
  offer("0.0.6", zipBytes(dir_.path(), {{.path = "VERSION", .content = "0.0.6\n"},
                                        {.path = "fh-packaged", .content = "x", .mode = 0755}}));
  // VERSION is right here, so the check gets as far as the program and stops at its name.
  EXPECT_EQ(e->checkAndInstall(base::Context::background()).message(),
            R"(update 0.0.6: update archive has no executable "fernhollow")");
}

// The rolled-back version is compared for equality, so it is skipped while any other offered
// version passes.
TEST_F(EngineTest, AVersionThatWasRolledBackIsNotOfferedAgainButANewerOneIs) {
  auto e = engine(config());
  // Written straight into the staging root, which setUp has already created, as if a swap had been
  // undone earlier.
  rememberRolledBack(root_, "0.0.5");
  offer("0.0.5", goodArchive("0.0.5"));
  auto none = e->check(base::Context::background());
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_FALSE(none->has_value());
  ASSERT_FALSE(e->checkAndInstall(base::Context::background()));
  EXPECT_EQ(provider_->downloads, 0);
  // A skipped version is no failure: the check succeeded and nothing is staged, so the engine is
  // idle again.
  EXPECT_EQ(e->state(), kStateIdle);

  offer("0.0.6", goodArchive("0.0.6"));
  auto newer = e->check(base::Context::background());
  ASSERT_TRUE(newer.has_value() && newer->has_value());
  EXPECT_EQ((*newer)->version, "0.0.6");
}

// The quit hands the stage to the swap while a manual check is still
// downloading; that check must not take the handed-over stage away.
TEST_F(EngineTest, ADownloadThatEndsAfterTheQuitLeavesTheHandedOverStageAlone) {
  auto e = engine(config());
  offer("0.0.5", goodArchive("0.0.5"));
  ASSERT_FALSE(e->checkAndInstall(base::Context::background()));
  // The folder the swap process is about to receive; it must be the one that remains at the end.
  const auto handedOver = stageFolders().at(0);

  offer("0.0.6", goodArchive("0.0.6"));
  // Closed only now, so the first download went through and the second will be held.
  provider_->gated = true;
  base::Error late;
  std::thread manual([&] { late = e->checkAndInstall(base::Context::background()); });
  // The second download has to be under way before restart is called. Otherwise install could be
  // refused at its start, with the same message, and the late ending would not be tested.
  provider_->awaitDownload(2);
  ASSERT_FALSE(e->restart(base::Context::background(), Relaunch::Yes));
  provider_->open();
  // Joining makes it valid to read the error that the thread wrote.
  manual.join();

  EXPECT_EQ(late.message(), "update 0.0.6: the staged update is already being applied");
  EXPECT_EQ(stageFolders(), std::vector<std::filesystem::path>{handedOver})
      << "the late check's own folder goes, the handed-over one stays";
  EXPECT_EQ(readFile(handedOver / "files" / "fernhollow"), "new program 0.0.5");
  // The late release was not announced, as the ready event follows a published stage.
  EXPECT_EQ(ready(), std::vector<std::string>{"0.0.5"});
  EXPECT_EQ(e->state(), kStateApplying);
}

TEST_F(EngineTest, SetUpRemovesWhatAnEarlierRunLeftBehind) {
  // makeStageFolder is called before any engine exists, so the staging root has to be made by
  // hand.
  std::filesystem::create_directories(root_);
  {
    // Made and let go, as by a process that was killed mid-download.
    auto left = makeStageFolder(root_);
    ASSERT_TRUE(left.has_value());
    // The path is made relative to the temporary folder, which is how the other files here are
    // written through dir_.
    dir_.write((std::filesystem::relative(left->path(), dir_.path()) / "archive.zip").string(),
               std::string(4096, 'z'));
  }
  dir_.write("install/.fernhollow.update-Ab12Cd", "half a program");
  // Capturing starts before the engine is set up, because the line is logged inside setUp.
  base::ScopedLogCapture log;
  auto e = engine(config());
  EXPECT_TRUE(stageFolders().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "install" / ".fernhollow.update-Ab12Cd"));
  // Two entries, the stage folder and the half-written program: 4096 bytes of archive plus 14
  // bytes of "half a program" make 4110.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "auto-update: removed 2 leftover update file(s) or folder(s), 4110 bytes"});
}

// No check has run, so there is no offer to install. The message carries no version, as none is
// known.
TEST_F(EngineTest, DownloadingNeedsAnOfferedRelease) {
  auto e = engine(config());
  EXPECT_EQ(e->downloadAndInstall(base::Context::background()).message(),
            "no release has been offered; check first");
}

// Two callers share one engine. The second must be turned away without disturbing the first, which
// still ends in "ready".
TEST_F(EngineTest, RefusesASecondDownloadWhileOneIsInFlight) {
  auto e = engine(config());
  offer("0.0.5", goodArchive("0.0.5"));
  provider_->gated = true;
  // downloadAndInstall installs what an earlier check remembered, so that check has to come first.
  ASSERT_TRUE(e->check(base::Context::background()).has_value());
  base::Error first;
  std::thread background([&] { first = e->downloadAndInstall(base::Context::background()); });
  // From here the background call holds the claim, as install sets downloading_ before it calls
  // the provider.
  provider_->awaitDownload();
  EXPECT_EQ(e->state(), kStateDownloading);
  EXPECT_EQ(e->checkAndInstall(base::Context::background()).message(),
            "an update download is already in progress");
  // The refused call did run a check of its own, yet it must not clear the flag that belongs to
  // the running download.
  EXPECT_EQ(e->state(), kStateDownloading);
  provider_->open();
  background.join();
  EXPECT_FALSE(first) << first.message();
  EXPECT_EQ(e->state(), kStateReady);
  // The refused call did not reach the provider's Download.
  EXPECT_EQ(provider_->downloads, 1);
}

TEST_F(EngineTest, ACancelledDownloadLeavesNothingBehind) {
  auto e = engine(config());
  offer("0.0.5", goodArchive("0.0.5"));
  provider_->gated = true;
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  base::Error err;
  // The thread gets its own copy of the context; the error is shared by reference and read after
  // the join.
  std::thread background([&, ctx = ctx] { err = e->checkAndInstall(ctx); });
  provider_->awaitDownload();
  // The gate stays closed, so the download can end through the cancelled context alone.
  cancel();
  background.join();
  // The error is wrapped twice on its way, with the provider's name and with the version, and its
  // kind must still be found.
  EXPECT_TRUE(base::is<base::Canceled>(err)) << err.message();
  EXPECT_EQ(e->state(), kStateFailed);
  EXPECT_TRUE(stageFolders().empty());
}

// An early refusal must not ask the application to quit, or it would end without an update being
// applied.
TEST_F(EngineTest, RestartNeedsAStagedUpdate) {
  auto e = engine(config());
  EXPECT_EQ(e->restart(base::Context::background(), Relaunch::Yes).message(),
            "no update is staged");
  EXPECT_EQ(quits_, 0);
}

TEST_F(EngineTest, RestartStartsTheSwapProcessOnceAndAsksToQuit) {
  auto e = engine(config());
  offer("0.0.5", goodArchive("0.0.5"));
  ASSERT_FALSE(e->checkAndInstall(base::Context::background()));
  // Remembered so that the path given to the swap process and the folder's survival can be
  // checked.
  const auto folder = stageFolders().at(0);

  ASSERT_FALSE(e->restart(base::Context::background(), Relaunch::Yes));
  EXPECT_EQ(e->state(), kStateApplying);
  EXPECT_EQ(quits_, 1);
  // A second request is refused while the first is being applied, so no other swap process starts
  // and the quit is not asked for twice.
  EXPECT_EQ(e->restart(base::Context::background(), Relaunch::Yes).message(),
            "the staged update is already being applied");
  EXPECT_EQ(quits_, 1);

  const auto envFile = dir_.path() / "swap-env";
  // The swap program runs as a separate process, so its file appears some time after restart
  // returns. The limit keeps a program that did not start from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(envFile) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  const auto target = dir_.path() / "install" / "fernhollow";
  struct stat st {};
  // The expected target id is the device and inode number of the installed file, joined by a
  // colon.
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The lines are in the order in which the script sorted them. The process id is that of this
  // test, the process the swap has to wait for.
  EXPECT_EQ(readFile(envFile), "FERNHOLLOW_UPDATE_SWAP=" + folder.string() +
                                   "\nFERNHOLLOW_UPDATE_SWAP_PID=" + std::to_string(::getpid()) +
                                   "\nFERNHOLLOW_UPDATE_SWAP_TARGET=" + target.string() +
                                   "\nFERNHOLLOW_UPDATE_SWAP_TARGET_ID=" + std::to_string(st.st_dev) +
                                   ":" + std::to_string(st.st_ino) +
                                   "\nFERNHOLLOW_UPDATE_SWAP_VERSION=0.0.5\n");

  // The swap process owns the stage folder now; the engine leaves it.
  e.reset();
  EXPECT_TRUE(std::filesystem::exists(folder));
}

// The counterpart of the hand-over case: without a restart the stage still belongs to the engine,
// and its destructor removes the folder.
TEST_F(EngineTest, AStagedUpdateThatIsNeverAppliedIsRemovedWithTheEngine) {
  auto e = engine(config());
  offer("0.0.5", goodArchive("0.0.5"));
  ASSERT_FALSE(e->checkAndInstall(base::Context::background()));
  ASSERT_EQ(stageFolders().size(), 1u);
  e.reset();
  EXPECT_TRUE(stageFolders().empty());
}

TEST_F(EngineTest, AFailedSwapStartKeepsTheUpdateStaged) {
  Config c = config();
  // setUp accepts this, as it checks the executable to replace but not the swap program; the
  // missing file shows up at restart.
  c.swapProgram = dir_.path() / "missing-program";
  auto e = engine(std::move(c));
  offer("0.0.5", goodArchive("0.0.5"));
  ASSERT_FALSE(e->checkAndInstall(base::Context::background()));
  base::Error err = e->restart(base::Context::background(), Relaunch::Yes);
  EXPECT_EQ(err.message(), "start the swap process: start \"" +
                               (dir_.path() / "missing-program").string() +
                               "\": no such file or directory");
  // The stage was not marked as being applied, so the update is still ready and another restart
  // may be tried. The application keeps running.
  EXPECT_EQ(e->state(), kStateReady);
  EXPECT_EQ(quits_, 0);
}

}  // namespace
}  // namespace desktop::selfupdate
