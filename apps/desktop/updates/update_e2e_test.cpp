// End to end on loopback: a 0.0.4 build of a small test program, installed
// under a name of its own, finds 0.0.5 (published as "fernhollow") with the
// release tool on an HTTPS download server, downloads, verifies and stages
// it, and on quit the swap process replaces the program, which comes back as
// 0.0.5, with the window program beside it replaced too. Refused releases
// leave the pair as it was; a release that does not come up is rolled back;
// a swap that cannot put the update in place starts the unchanged program
// again. The swap survives being killed at any moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>
#include <random>
#include <thread>

#include "apps/desktop/updates/engine/health.h"
#include "apps/desktop/updates/engine/staging.h"
#include "apps/desktop/updates/engine/swap.h"
#include "apps/desktop/updates/testing/process.h"
#include "apps/desktop/updates/testing/read_only.h"
#include "apps/desktop/updates/testing/zip.h"
#include "pkg/base/testing/httplib_server.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"
#include "pkg/base/testing/throwaway_ca.h"

namespace desktop::autoupdate {
namespace {

using namespace std::chrono_literals;
using updates::testing::ProcessResult;
using updates::testing::readFile;
using updates::testing::runProcess;
using updates::testing::ZipEntry;

constexpr const char* kProgram = "fernhollow-probe";
// The window program installed beside it, and what each release carries.
constexpr const char* kWindow = "fernhollow-window";
std::string windowProgramOf(const std::string& versionFile) {
  return "#!/bin/sh\n# window program for " + versionFile;
}
const std::vector<std::string> kInstalled = {kProgram, kWindow};

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits until `path` holds `part`; gives the text read last.
std::string awaitText(const std::filesystem::path& path, const std::string& part,
                      std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text = readFile(path);
  while (text.find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    text = readFile(path);
  }
  return text;
}

class UpdateEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"install", "cache", "www/desktop", "work"}) {
      std::filesystem::create_directories(dir_.path() / folder);
    }
    caFile_ = dir_.write("ca.pem", ca_.certificatePem());
    const auto issued = ca_.issueServerCertificate({"127.0.0.1"});
    const std::string cert = dir_.write("server.pem", issued.certificatePem);
    const std::string key = dir_.write("server.key", issued.privateKeyPem);
    server_ = std::make_unique<base::testing::LoopbackServer<httplib::SSLServer>>(cert.c_str(),
                                                                                  key.c_str());
    ASSERT_TRUE(server_->server().is_valid());
    ASSERT_TRUE(server_->server().set_mount_point("/", (dir_.path() / "www").string()));
    server_->start();

    std::filesystem::copy_file(PROBE_004, program_);
    std::filesystem::permissions(program_, std::filesystem::perms(0755));
    dir_.write("install/fernhollow-window", windowProgramOf("0.0.4\n"));
    std::filesystem::permissions(window_, std::filesystem::perms(0755));
  }

  // The program is published as "fernhollow" and installed here as
  // "fernhollow-probe": every update in these tests is of a renamed install.
  std::string makeArchive(const std::string& versionFile, std::vector<ZipEntry> extra = {},
                          const std::string& program = readFile(PROBE_005)) {
    std::vector<ZipEntry> entries = {
        {.path = "VERSION", .content = versionFile},
        {.path = "fernhollow", .content = program, .mode = 0755},
        {.path = kWindow, .content = windowProgramOf(versionFile), .mode = 0755}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    const auto path = dir_.path() / "work" / "Fernhollow-linux.zip";
    updates::testing::writeZip(path, entries);
    return path.string();
  }

  ProcessResult tool(std::vector<std::string> args) {
    args.insert(args.begin(), RELEASE_TOOL);
    return runProcess(args, {}, dir_.path() / "work");
  }

  void publish(const std::string& archive, const std::string& privateKey = TEST_PRIVATE_KEY,
               const std::string& version = "0.0.5") {
    const ProcessResult r =
        tool({"publish", "--key", privateKey, "--version", version, "--platform", "linux", "--arch",
              "amd64", archive, (dir_.path() / "www" / "desktop").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // The probe's environment: this test's server, cache, report and limit.
  std::vector<std::string> probeEnvironment(std::string baseUrl = {}) {
    if (baseUrl.empty()) baseUrl = server_->url("/desktop", "https");
    return {"FERNHOLLOW_UPDATE_URL=" + baseUrl,
            "FERNHOLLOW_CA_BUNDLE=" + caFile_,
            "XDG_CACHE_HOME=" + (dir_.path() / "cache").string(),
            "HOME=" + (dir_.path() / "work").string(),
            "FH_PROBE_REPORT=" + report_.string(),
            "FH_PROBE_FINAL_VERSION=0.0.5",
            std::string(selfupdate::kHealthLimitVar) + "=3000"};
  }

  ProcessResult runProbe(std::chrono::seconds timeout = 120s, std::string baseUrl = {}) {
    return runProcess({program_.string()}, probeEnvironment(std::move(baseUrl)),
                      dir_.path() / "work", timeout);
  }

  std::vector<std::string> folder(const std::filesystem::path& path) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  base::testing::TempDir dir_;
  base::testing::ThrowawayCa ca_;
  std::string caFile_;
  std::unique_ptr<base::testing::LoopbackServer<httplib::SSLServer>> server_;
  const std::filesystem::path program_ = dir_.path() / "install" / kProgram;
  const std::filesystem::path window_ = dir_.path() / "install" / kWindow;
  const std::filesystem::path report_ = dir_.path() / "work" / "report";
  const std::filesystem::path staging_ = dir_.path() / "cache" / "Fernhollow" / "updates";
};

TEST_F(UpdateEndToEndTest, AQuitAppliesTheStagedUpdateAndTheNewVersionStarts) {
  publish(makeArchive("0.0.5\n"));
  const ProcessResult first = runProbe();
  ASSERT_FALSE(first.timedOut);
  EXPECT_EQ(first.exitCode, 0) << first.err;

  EXPECT_EQ(awaitText(report_, "started 0.0.5"), "started 0.0.4\nstarted 0.0.5\n");
  const std::string log = awaitText(first.errPath, "and started the new version");
  EXPECT_EQ(readFile(program_), readFile(PROBE_005)) << log;

  const std::vector<std::string> expected = {
      "auto-update: watching " + server_->url("/desktop", "https") + ", running 0.0.4",
      "auto-update: downloading 0.0.5",
      "auto-update: 0.0.5 is staged, offering a restart",
      "auto-update: 0.0.5 is staged and will be applied on quit",
      "auto-update: applying the staged update on quit",
      "auto-update: replaced \"" + program_.string() + "\" and started the new version",
  };
  std::size_t at = 0;
  for (const std::string& line : expected) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << log;
    at = found + line.size();
  }
  EXPECT_EQ(countOf(log, "applying the staged update"), 1u) << log;
  // Sanitizer builds: the swap process reports into the same log.
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  EXPECT_EQ(readFile(window_), windowProgramOf("0.0.5\n")) << "its window program came with it";
  EXPECT_EQ(folder(program_.parent_path()), kInstalled) << "no copy is left beside them";
  EXPECT_TRUE(folder(staging_).empty()) << "the swap removes the stage folder";
}

struct Refusal {
  std::string name{};
  std::string versionFile = "0.0.5\n";
  std::vector<ZipEntry> extra{};
  // ByHand: laid out without the release tool (which refuses the archive),
  // signed with the right key.
  enum class Signing { Right, OtherBytes, OtherKey, ByHand } signing = Signing::Right;
  std::string reason{};  // after "staging 0.0.5 failed: update 0.0.5: "
};

class UpdateRefusalTest : public UpdateEndToEndTest,
                          public ::testing::WithParamInterface<Refusal> {};

TEST_P(UpdateRefusalTest, LeavesTheRunningProgramUntouchedAndLogsWhy) {
  const Refusal& r = GetParam();
  std::vector<ZipEntry> extra = r.extra;
  for (ZipEntry& e : extra) {
    if (auto p = e.path.find("{dir}"); p != std::string::npos)
      e.path.replace(p, 5, dir_.path().string());
  }
  const std::string archive = makeArchive(r.versionFile, extra);
  switch (r.signing) {
    case Refusal::Signing::Right:
      publish(archive);
      break;
    case Refusal::Signing::OtherBytes: {
      // Signed with the right key, but over other bytes.
      publish(archive);
      const std::string decoy = dir_.write("work/decoy.zip", "other bytes");
      ASSERT_EQ(tool({"sign", "--key", TEST_PRIVATE_KEY, decoy}).exitCode, 0);
      std::filesystem::copy_file(
          decoy + ".sig", dir_.path() / "www/desktop/0.0.5/linux/amd64/Fernhollow-linux.zip.sig",
          std::filesystem::copy_options::overwrite_existing);
      break;
    }
    case Refusal::Signing::ByHand: {
      const auto folder = dir_.path() / "www/desktop/0.0.5/linux/amd64";
      std::filesystem::create_directories(folder);
      std::filesystem::create_directories(dir_.path() / "www/desktop/latest");
      std::filesystem::copy_file(archive, folder / "Fernhollow-linux.zip");
      ASSERT_EQ(
          tool({"sign", "--key", TEST_PRIVATE_KEY, (folder / "Fernhollow-linux.zip").string()})
              .exitCode,
          0);
      dir_.write("www/desktop/latest/VERSION", "0.0.5\n");
      break;
    }
    case Refusal::Signing::OtherKey: {
      const auto other = dir_.path() / "work" / "other-key";
      ASSERT_EQ(tool({"keygen", other.string()}).exitCode, 0);
      publish(archive, (other / "private.pem").string());
      break;
    }
  }

  const ProcessResult run = runProbe();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string reason = r.reason;
  if (auto p = reason.find("{dir}"); p != std::string::npos)
    reason.replace(p, 5, dir_.path().string());
  EXPECT_NE(run.err.find("auto-update: staging 0.0.5 failed: update 0.0.5: " + reason),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("applying the staged update"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(readFile(program_), readFile(PROBE_004));
  EXPECT_EQ(readFile(window_), windowProgramOf("0.0.4\n"));
  EXPECT_EQ(folder(program_.parent_path()), kInstalled);
  EXPECT_EQ(readFile(report_), "started 0.0.4\n") << "nothing else was started";
  EXPECT_TRUE(folder(staging_).empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escape"));
  EXPECT_FALSE(std::filesystem::exists(staging_ / "escape"));
}

const std::string kUnverified =
    "the archive's signature does not verify with the release signing key";

INSTANTIATE_TEST_SUITE_P(
    Releases, UpdateRefusalTest,
    ::testing::Values(
        Refusal{
            .name = "BadSignature", .signing = Refusal::Signing::OtherBytes, .reason = kUnverified},
        Refusal{.name = "AnotherKey", .signing = Refusal::Signing::OtherKey, .reason = kUnverified},
        Refusal{.name = "OlderArchiveUnderANewerVersion",
                .versionFile = "0.0.3\n",
                .signing = Refusal::Signing::ByHand,
                .reason = R"(update archive holds version "0.0.3", but "0.0.5" was offered)"},
        Refusal{.name = "DotDotPath",
                .extra = {{.path = "../escape", .content = "x"}},
                .reason = R"(update archive entry "../escape" has a ".." in its path)"},
        Refusal{.name = "AbsolutePath",
                .extra = {{.path = "{dir}/escape", .content = "x"}},
                .reason = R"(update archive entry "{dir}/escape" has an absolute path)"}),
    [](const auto& info) { return info.param.name; });

struct BadRelease {
  std::string name;
  std::string program;  // the published "fernhollow"
};

class UpdateRollbackTest : public UpdateEndToEndTest,
                           public ::testing::WithParamInterface<BadRelease> {};

TEST_P(UpdateRollbackTest, BringsThePreviousVersionBackAndDoesNotOfferTheBadOneAgain) {
  publish(makeArchive("0.0.5\n", {}, GetParam().program));
  const ProcessResult first = runProbe();
  ASSERT_FALSE(first.timedOut);
  EXPECT_EQ(first.exitCode, 0) << first.err;

  // The previous version comes back, says so once, and its own check finds
  // nothing to download.
  EXPECT_EQ(awaitText(report_, "started 0.0.4\nstarted 0.0.4\n"), "started 0.0.4\nstarted 0.0.4\n");
  std::string log = awaitText(first.errPath, "was rolled back");
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       (countOf(log, "probe: 0.0.4 done") < 2 || countOf(log, "did not come up") < 1) &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
    log = readFile(first.errPath);
  }
  EXPECT_EQ(countOf(log, "auto-update: the update to version 0.0.5 was rolled back"), 1u) << log;
  EXPECT_NE(log.find("auto-update: version 0.0.5 did not come up"), std::string::npos) << log;
  EXPECT_EQ(countOf(log, "auto-update: downloading 0.0.5"), 1u) << log;
  EXPECT_EQ(readFile(program_), readFile(PROBE_004));
  EXPECT_EQ(readFile(window_), windowProgramOf("0.0.4\n")) << "the window program is rolled back too";
  EXPECT_EQ(folder(program_.parent_path()), kInstalled);
  EXPECT_EQ(folder(staging_), std::vector<std::string>{"rolled-back"});

  // A newer release is offered again, and comes up.
  publish(makeArchive("0.0.6\n"), TEST_PRIVATE_KEY, "0.0.6");
  const ProcessResult again = runProbe();
  ASSERT_FALSE(again.timedOut);
  log = awaitText(again.errPath, "and started the new version");
  EXPECT_NE(log.find("auto-update: downloading 0.0.6"), std::string::npos) << log;
  EXPECT_EQ(readFile(program_), readFile(PROBE_005));
  EXPECT_EQ(readFile(window_), windowProgramOf("0.0.6\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Releases, UpdateRollbackTest,
    ::testing::Values(BadRelease{"ExitsAtOnce", "#!/bin/sh\nexit 127\n"},
                      BadRelease{"KilledAfterASecond", "#!/bin/sh\nsleep 1\nkill -9 $$\n"},
                      // Ended by the swap after the test's 3-second limit.
                      BadRelease{"NeverReportsUp", "#!/bin/sh\nexec sleep 60\n"}),
    [](const auto& info) { return info.param.name; });

// A swap that cannot put the staged update in place (the install folder
// turned read-only after staging, another swap of the program at work)
// starts the unchanged program again and says why; the pair stays as it was.
TEST_F(UpdateEndToEndTest, ASwapThatCannotApplyTheUpdateStartsTheUnchangedProgramAgain) {
  struct Case {
    std::string name;
    bool readOnly;
    bool otherSwap;
    std::string reason;  // how the swap's reason begins
  };
  const std::string quotedProgram = "\"" + program_.string() + "\"";
  for (const Case& c : {Case{"an install folder that turned read-only", true, false,
                             "create a file beside " + quotedProgram + ": "},
                        Case{"another swap of the program at work", false, true,
                             "another update of " + quotedProgram + " is under way"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(report_);
    base::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir_.path() / "cache").string());
    ASSERT_FALSE(selfupdate::preparePrivateFolder(staging_));
    auto stage = selfupdate::makeStageFolder(staging_);
    ASSERT_TRUE(stage.has_value()) << stage.error().message();
    const auto files = std::filesystem::relative(stage->path(), dir_.path()) / "files";
    std::filesystem::create_directories(dir_.path() / files);
    dir_.write((files / "fernhollow").string(), readFile(PROBE_005));
    std::filesystem::permissions(dir_.path() / files / "fernhollow", std::filesystem::perms(0755));
    dir_.write((files / kWindow).string(), windowProgramOf("0.0.5\n"));

    std::atomic<bool> otherSwapHolds{false};
    std::atomic<bool> otherSwapDone{false};
    std::jthread otherSwap;
    if (c.otherSwap) {
      otherSwap = std::jthread([&] {
        const int fd = ::open(program_.c_str(), O_RDONLY | O_CLOEXEC);
        ::flock(fd, LOCK_EX);
        otherSwapHolds = true;
        std::this_thread::sleep_for(1s);
        otherSwapDone = true;
        ::close(fd);
      });
      while (!otherSwapHolds) std::this_thread::sleep_for(1ms);
    }
    if (c.readOnly) {
      ASSERT_TRUE(updates::testing::setReadOnly(program_.parent_path(), true));
    }
    const auto target = selfupdate::fileIdOf(program_);
    std::vector<std::string> env = probeEnvironment();
    // The quitting run is over: its id is not this process's.
    env.insert(env.end(),
               {std::string(selfupdate::kSwapFolderVar) + "=" + stage->path().string(),
                std::string(selfupdate::kSwapPidVar) + "=" + std::to_string(::getpid() + 1),
                std::string(selfupdate::kSwapTargetVar) + "=" + program_.string(),
                std::string(selfupdate::kSwapTargetIdVar) + "=" + std::to_string(target->dev) +
                    ":" + std::to_string(target->ino),
                std::string(selfupdate::kSwapVersionVar) + "=0.0.5"});
    const ProcessResult swap = runProcess({PROBE_004}, env, dir_.path() / "work");
    const bool otherSwapWasDone = otherSwapDone;
    otherSwap = {};
    const std::string report = awaitText(report_, "started 0.0.4");
    // The started program ends too: it cannot update itself from a read-only
    // folder, and there is nothing newer to find.
    const std::string log =
        awaitText(swap.errPath, c.readOnly ? ", disabled" : "probe: 0.0.4 done");
    if (c.readOnly) updates::testing::setReadOnly(program_.parent_path(), false);

    EXPECT_EQ(swap.exitCode, 1) << log;
    const std::string line = "auto-update: version 0.0.5 was not applied (" + c.reason;
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("); started " + quotedProgram + " again"), std::string::npos) << log;
    EXPECT_EQ(report, "started 0.0.4\n") << "the unchanged program started again";
    if (c.otherSwap) {
      EXPECT_TRUE(otherSwapWasDone) << "once the other swap had finished";
    }
    EXPECT_EQ(readFile(program_), readFile(PROBE_004));
    EXPECT_EQ(readFile(window_), windowProgramOf("0.0.4\n"));
    EXPECT_EQ(folder(program_.parent_path()), kInstalled);
    EXPECT_FALSE(std::filesystem::exists(stage->path())) << "the swap removes the stage folder";
  }
}

// A quit by signal puts the staged update in place and starts nothing; the
// next start checks the new version and keeps it once it is up. A new
// program that does not even run is not put in place, as nothing would check
// it before the user starts it.
TEST_F(UpdateEndToEndTest, AQuitBySignalPutsTheUpdateInPlaceAndItsNextStartChecksIt) {
  struct Case {
    std::string name;
    std::string program;  // the published "fernhollow"
    bool putInPlace;
  };
  for (const Case& c : {Case{"a new version that comes up", readFile(PROBE_005), true},
                        Case{"a new version that does not run", "#!/bin/sh\nexit 127\n", false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path() / "www" / "desktop");
    std::filesystem::create_directories(dir_.path() / "www" / "desktop");
    std::filesystem::remove(report_);
    // The version the previous case confirmed may still be exiting (slowly
    // under the sanitizers): a new file, as an installer writes it, never
    // meets "text file busy".
    std::filesystem::remove(program_);
    std::filesystem::copy_file(PROBE_004, program_);
    dir_.write("install/fernhollow-window", windowProgramOf("0.0.4\n"));
    publish(makeArchive("0.0.5\n", {}, c.program));

    std::vector<std::string> env = probeEnvironment();
    env.push_back("FH_PROBE_QUIT_BY_SIGNAL=1");
    env.push_back("DISPLAY=:probe");  // checked for, never opened
    const ProcessResult first = runProcess({program_.string()}, env, dir_.path() / "work");
    ASSERT_FALSE(first.timedOut);
    const std::string log = awaitText(
        first.errPath, c.putInPlace ? "is checked when it next starts" : "was not applied");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(readFile(report_), "started 0.0.4\n") << "nothing was started after the quit\n"
                                                    << log;
    if (!c.putInPlace) {
      EXPECT_NE(
          log.find(
              "auto-update: version 0.0.5 was not applied (the new version does not start: its "
              "--version exited with status 127); started nothing"),
          std::string::npos)
          << log;
      EXPECT_EQ(readFile(program_), readFile(PROBE_004));
      EXPECT_EQ(readFile(window_), windowProgramOf("0.0.4\n"));
      EXPECT_EQ(folder(program_.parent_path()), kInstalled);
      continue;
    }
    EXPECT_EQ(readFile(program_), readFile(PROBE_005)) << "the new version is in place";
    EXPECT_EQ(readFile(window_), windowProgramOf("0.0.5\n"));
    EXPECT_EQ(
        folder(program_.parent_path()),
        (std::vector<std::string>{".fernhollow-probe.previous", ".fernhollow-probe.unconfirmed",
                                  ".fernhollow-window.previous", kProgram, kWindow}));

    const ProcessResult next = runProcess({program_.string()}, env, dir_.path() / "work");
    ASSERT_FALSE(next.timedOut);
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(awaitText(report_, "started 0.0.5"), "started 0.0.4\nstarted 0.0.5\n");
    EXPECT_NE(next.err.find("auto-update: version 0.0.5 came up; removed the previous version"),
              std::string::npos)
        << next.err;
    EXPECT_EQ(folder(program_.parent_path()), kInstalled);
  }
}

// SIGKILL the swap at random moments: the install path always holds a whole
// program that starts, and the next start's clean-up leaves a matching pair
// of program and window program and nothing else.
TEST_F(UpdateEndToEndTest, AKilledSwapNeverLeavesABrokenProgramOrLeftovers) {
  // Both report up when a swap started them, and print who they are.
  const std::string report = "if [ -n \"$" + std::string(selfupdate::kHealthFdVar) +
                             "\" ]; then echo up >&3; fi\n";
  const std::string oldProgram = "#!/bin/sh\necho old\n";
  const std::string newProgram = "#!/bin/sh\necho new\n" + report;
  base::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir_.path() / "cache").string());
  ASSERT_FALSE(selfupdate::preparePrivateFolder(staging_));
  std::filesystem::create_directories(dir_.path() / "install-kill");
  const std::filesystem::path target = dir_.path() / "install-kill" / "fernhollow-app";
  const std::filesystem::path window = dir_.path() / "install-kill" / kWindow;
  // The swap waits only for a process that is its parent; any other id
  // stands for a run that has already ended, as after the quit.
  const pid_t ended = ::getpid() + 1;
  // The programs a killed swap started become this test's children, so the
  // next start below comes after all of them have ended (a program the swap
  // was starting holds its descriptors until it runs).
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::mt19937 random(20261214);
  std::chrono::microseconds whole{0};
  int swapped = 0;
  int kept = 0;
  for (int round = 0; round < 51; ++round) {
    dir_.write("install-kill/fernhollow-app", round % 2 == 0 ? oldProgram : newProgram);
    std::filesystem::permissions(target, std::filesystem::perms(0755));
    dir_.write("install-kill/fernhollow-window", windowProgramOf(round % 2 == 0 ? "old" : "new"));
    const std::string before = readFile(target);
    const std::string windowBefore = readFile(window);
    auto stage = selfupdate::makeStageFolder(staging_);
    ASSERT_TRUE(stage.has_value()) << stage.error().message();
    std::filesystem::create_directories(stage->path() / "files");
    dir_.write((std::filesystem::relative(stage->path(), dir_.path()) / "files/fernhollow").string(),
               round % 2 == 0 ? newProgram : oldProgram + report);
    dir_.write((std::filesystem::relative(stage->path(), dir_.path()) / "files" / kWindow).string(),
               windowProgramOf(round % 2 == 0 ? "new" : "old"));
    const std::string staged = readFile(stage->path() / "files/fernhollow");
    const std::string windowStaged = readFile(stage->path() / "files" / kWindow);

    const auto start = std::chrono::steady_clock::now();
    auto swap = selfupdate::startSwap({.program = PROBE_004,
                                       .stageFolder = stage->path(),
                                       .target = target,
                                       .targetId = *selfupdate::fileIdOf(target),
                                       .version = "0.0.5",
                                       .waitFor = ended,
                                       .stageLock = stage->lockFd()});
    ASSERT_TRUE(swap.has_value()) << swap.error().message();
    stage = selfupdate::StageFolder();  // the swap holds it now, as after the quit
    if (round == 0) {
      // The first round runs to the end and times the whole swap.
      int status = 0;
      ::waitpid(*swap, &status, 0);
      while (::waitpid(-1, nullptr, 0) > 0) {
      }
      whole = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
      ASSERT_EQ(status, 0) << "the uninterrupted swap succeeds";
      ASSERT_EQ(readFile(target), staged);
    } else {
      std::uniform_int_distribution<long> at(0, whole.count() * 3 / 2);
      std::this_thread::sleep_until(start + std::chrono::microseconds(at(random)));
      ::kill(*swap, SIGKILL);
      while (::waitpid(-1, nullptr, 0) > 0) {
      }
    }

    const std::string now = readFile(target);
    ASSERT_TRUE(now == before || now == staged) << "round " << round << ": a whole program";
    ++(now == staged ? swapped : kept);
    const ProcessResult ran = runProcess({target.string()}, {}, dir_.path() / "work");
    EXPECT_EQ(ran.exitCode, 0) << "round " << round;
    EXPECT_TRUE(ran.out == "old\n" || ran.out == "new\n") << "round " << round << ": " << ran.out;

    // The next start's clean-up leaves only the pair and no stage.
    selfupdate::removeLeftovers(staging_, target);
    EXPECT_EQ(folder(target.parent_path()), (std::vector<std::string>{"fernhollow-app", kWindow}))
        << "round " << round;
    EXPECT_EQ(readFile(window), readFile(target) == staged ? windowStaged : windowBefore)
        << "round " << round << ": the window program matches the program";
    EXPECT_EQ(folder(staging_), std::vector<std::string>{}) << "round " << round;
    std::filesystem::remove(target);
    std::filesystem::remove(window);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  std::cout << "killed swaps: " << kept << " left the previous program, " << swapped
            << " the new one (an uninterrupted swap took " << whole.count() << " us)\n";
}

// A swap cut short between its two renames left the new window program
// beside the old program: the program's next start puts the old one back
// before anything could start it.
TEST_F(UpdateEndToEndTest, AStartPutsTheWindowProgramBackAfterASwapCutShort) {
  std::filesystem::copy_file(program_, dir_.path() / "install" / ".fernhollow-probe.previous");
  dir_.write("install/.fernhollow-window.previous", windowProgramOf("0.0.4\n"));
  dir_.write("install/fernhollow-window", windowProgramOf("0.0.5\n"));
  const ProcessResult run = runProbe();
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(readFile(window_), windowProgramOf("0.0.4\n"));
  EXPECT_EQ(countOf(run.err, "auto-update: put the previous window program back after an update "
                             "that was cut short"),
            1u)
      << run.err;
  EXPECT_EQ(folder(program_.parent_path()), kInstalled) << "the copies are gone";
  EXPECT_EQ(readFile(report_), "started 0.0.4\n");
}

// A download killed half-way (the program is SIGKILLed) leaves its stage
// folder behind; the next start removes it and logs what it reclaimed.
TEST_F(UpdateEndToEndTest, AStartAfterAKilledDownloadReclaimsItsStage) {
  publish(makeArchive("0.0.5\n"));
  const std::string releasePath = "/desktop/0.0.5/linux/amd64/Fernhollow-linux.zip";
  const std::filesystem::path published = dir_.path() / "www" / releasePath.substr(1);
  // A server that sends the archive's first 4 MiB and then stalls.
  constexpr std::size_t kSent = 4u << 20;
  const auto issued = ca_.issueServerCertificate({"127.0.0.1"});
  const std::string cert = dir_.write("stall.pem", issued.certificatePem);
  const std::string key = dir_.write("stall.key", issued.privateKeyPem);
  base::testing::LoopbackServer<httplib::SSLServer> stalling(cert.c_str(), key.c_str());
  ASSERT_TRUE(stalling.server().set_mount_point("/", (dir_.path() / "www").string()));
  const std::filesystem::path hidden = dir_.path() / "work" / "held-back.zip";
  std::filesystem::rename(published, hidden);
  stalling.server().Get(releasePath, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(
        kSent * 2, "application/zip",
        [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (offset >= kSent) {
            while (!stalling.stopping()) std::this_thread::sleep_for(10ms);
            return false;
          }
          const std::string chunk(std::min({length, kSent - offset, std::size_t{64 << 10}}), 'z');
          return sink.write(chunk.data(), chunk.size());
        });
  });
  stalling.start();

  // Killed once the stalled download has written everything it got.
  auto watch = std::async(std::launch::async, [&] {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : folder(staging_)) {
        std::error_code ec;
        if (std::filesystem::file_size(staging_ / name / "archive.zip", ec) >= kSent) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  });
  const ProcessResult killed = runProbe(8s, stalling.url("/desktop", "https"));
  ASSERT_TRUE(watch.get()) << killed.err;
  ASSERT_TRUE(killed.timedOut) << killed.err;
  ASSERT_EQ(folder(staging_).size(), 1u) << "the killed download's stage is left";

  std::filesystem::rename(hidden, published);
  const ProcessResult next = runProbe();
  ASSERT_FALSE(next.timedOut);
  const std::string line = "auto-update: removed 1 leftover update file(s) or folder(s), " +
                           std::to_string(kSent) + " bytes";
  EXPECT_NE(next.err.find(line), std::string::npos) << next.err;
  std::cout << "reclaimed on the start after a killed download: " << kSent << " bytes\n";
}

}  // namespace
}  // namespace desktop::autoupdate
