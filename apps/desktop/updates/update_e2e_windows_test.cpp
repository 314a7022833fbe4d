// End to end on loopback under Wine: a 0.0.4 build of the update probe,
// installed as "fernhollow-probe.exe" with a window program beside it, finds
// 0.0.5 in the platform simulator's download area, laid out as the release
// tool lays it out for Windows ("/0.0.5/windows/amd64/Fernhollow.zip" and
// its ".sig", signed with the build's throwaway release key), downloads,
// verifies and stages it, and on quit the swap process (the probe's own
// executable) renames the running pair aside, moves the new pair in and
// starts 0.0.5. A 0.0.5 that exits at once is rolled back and not offered
// again. The simulator is the build host's, started beside this program by
// its runner (with_simulator.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "apps/desktop/updates/engine/health.h"
#include "apps/desktop/updates/engine/staging.h"
#include "apps/desktop/updates/engine/swap.h"
#include "apps/desktop/updates/testing/process.h"
#include "apps/desktop/updates/testing/signing_key.h"
#include "apps/desktop/updates/testing/zip.h"
#include "pkg/base/quote.h"
#include "pkg/base/testing/scoped_env.h"
#include "pkg/base/testing/temp_dir.h"
#include "tools/platform-sim/testing/sim_suite.h"

namespace desktop::autoupdate {
namespace {

using namespace std::chrono_literals;
using updates::testing::ProcessResult;
using updates::testing::readFile;
using updates::testing::runProcess;
using updates::testing::ZipEntry;

constexpr const char* kProgram = "fernhollow-probe.exe";
constexpr const char* kWindow = "fernhollow-window.exe";

std::string windowProgramOf(const std::string& version) { return "window program " + version; }

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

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

class UpdateEndToEndWindowsTest : public platformsim::testing::SimSuite {
 protected:
  void SetUp() override {
    for (const char* folder : {"install", "cache", "work"}) {
      std::filesystem::create_directories(dir_.path() / folder);
    }
    // What an earlier case published goes.
    std::filesystem::remove_all(downloads_);
    std::filesystem::create_directories(downloads_);

    std::filesystem::copy_file(PROBE_004, program_);
    dir_.write("install/fernhollow-window.exe", windowProgramOf("0.0.4"));
  }

  // Lays the release out as `release publish --platform windows --arch
  // amd64` does: the archive, its signature, then latest/VERSION.
  void publish(const std::string& version, const std::string& program, bool withWindow = true,
               const updates::testing::SigningKey& key = updates::testing::SigningKey(readFile(TEST_PRIVATE_KEY))) {
    const std::filesystem::path folder = downloads_ / version / "windows/amd64";
    std::filesystem::create_directories(folder);
    std::vector<ZipEntry> entries = {{.path = "VERSION", .content = version + "\n"},
                                     {.path = "fernhollow.exe", .content = program, .mode = 0755}};
    if (withWindow) entries.push_back({.path = kWindow, .content = windowProgramOf(version), .mode = 0755});
    updates::testing::writeZip(folder / "Fernhollow.zip", entries);
    writeFile(folder / "Fernhollow.zip.sig", key.signatureTextOf(readFile(folder / "Fernhollow.zip")) + "\n");
    std::filesystem::create_directories(downloads_ / "latest");
    writeFile(downloads_ / "latest" / "VERSION", "v" + version + "\n");
  }

  static void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // Where the simulator serves its download area.
  static std::string updateUrl() { return "https://localhost:" + std::to_string(sim_->port()) + "/desktop"; }

  ProcessResult runProbe() {
    return runProcess({program_.string()},
                      {"FERNHOLLOW_UPDATE_URL=" + updateUrl(),
                       "FERNHOLLOW_CA_BUNDLE=" + (sim_->data() / "ca.pem").string(),
                       "LOCALAPPDATA=" + (dir_.path() / "cache").string(),
                       "FH_PROBE_REPORT=" + report_.string(), "FH_PROBE_FINAL_VERSION=0.0.5",
                       std::string(selfupdate::kHealthLimitVar) + "=5000"},
                      dir_.path() / "work", 120s);
  }

  std::vector<std::string> folder(const std::filesystem::path& path) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The next start's clean-up, once the swap (which runs from the previous
  // copy of the program) has ended and let go of its files.
  void cleanUpAsTheNextStart() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      selfupdate::removeLeftovers(staging_, program_);
      if (folder(program_.parent_path()) == kInstalled && folder(staging_).size() <= 1) return;
      std::this_thread::sleep_for(50ms);
    }
  }

  base::testing::TempDir dir_;
  // The simulator's download area (its data folder's "downloads").
  const std::filesystem::path downloads_ = sim_->data() / "downloads";
  const std::filesystem::path program_ = dir_.path() / "install" / kProgram;
  const std::filesystem::path window_ = dir_.path() / "install" / kWindow;
  const std::filesystem::path report_ = dir_.path() / "work" / "report";
  const std::filesystem::path staging_ = dir_.path() / "cache" / "Fernhollow" / "updates";
  const std::vector<std::string> kInstalled = {kProgram, kWindow};
};

TEST_F(UpdateEndToEndWindowsTest, AQuitSwapsTheRunningPairAndTheNewVersionStarts) {
  publish("0.0.5", readFile(PROBE_005));
  const ProcessResult first = runProbe();
  ASSERT_FALSE(first.timedOut);
  EXPECT_EQ(first.exitCode, 0) << first.err;

  EXPECT_EQ(awaitText(report_, "started 0.0.5"), "started 0.0.4\nstarted 0.0.5\n");
  const std::string log = awaitText(first.errPath, "and started the new version");
  const std::vector<std::string> expected = {
      "auto-update: watching " + updateUrl() + ", running 0.0.4",
      "auto-update: downloading 0.0.5",
      "auto-update: 0.0.5 is staged, offering a restart",
      "auto-update: 0.0.5 is staged and will be applied on quit",
      "auto-update: applying the staged update on quit",
      "auto-update: replaced " + base::quote(program_.string()) + " and started the new version",
  };
  std::size_t at = 0;
  for (const std::string& line : expected) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << log;
    at = found + line.size();
  }
  EXPECT_EQ(countOf(log, "applying the staged update"), 1u) << log;
  EXPECT_EQ(readFile(program_), readFile(PROBE_005));
  EXPECT_EQ(readFile(window_), windowProgramOf("0.0.5")) << "its window program came with it";
  cleanUpAsTheNextStart();
  EXPECT_EQ(folder(program_.parent_path()), kInstalled) << "the previous copies go once the swap has ended";
  EXPECT_TRUE(folder(staging_).empty()) << "and so does the stage";
}

TEST_F(UpdateEndToEndWindowsTest, ANewVersionThatExitsAtOnceIsRolledBackAndNotOfferedAgain) {
  // A real program that ends with status 7 without reporting.
  publish("0.0.5", readFile(PAIR_PROGRAM) + "\n#fh-pair:bad:exit\n");
  const ProcessResult first = runProbe();
  ASSERT_FALSE(first.timedOut);
  EXPECT_EQ(first.exitCode, 0) << first.err;

  EXPECT_EQ(awaitText(report_, "started 0.0.4\nstarted 0.0.4\n"), "started 0.0.4\nstarted 0.0.4\n");
  std::string log = awaitText(first.errPath, "probe: 0.0.4 done");
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       countOf(log, "probe: 0.0.4 done") < 2 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
    log = readFile(first.errPath);
  }
  EXPECT_NE(log.find("auto-update: version 0.0.5 did not come up (it exited with status 7); put the previous "
                     "version back"),
            std::string::npos)
      << log;
  EXPECT_EQ(countOf(log, "auto-update: the update to version 0.0.5 was rolled back"), 1u) << log;
  EXPECT_EQ(countOf(log, "auto-update: downloading 0.0.5"), 1u) << "the rolled-back version is not offered again\n"
                                                                 << log;
  EXPECT_EQ(readFile(program_), readFile(PROBE_004));
  EXPECT_EQ(readFile(window_), windowProgramOf("0.0.4")) << "the window program is rolled back too";
  cleanUpAsTheNextStart();
  EXPECT_EQ(folder(program_.parent_path()), kInstalled);
  EXPECT_EQ(folder(staging_), std::vector<std::string>{"rolled-back"});
}

// A release that does not verify or lacks half of the pair is refused before
// anything is swapped.
TEST_F(UpdateEndToEndWindowsTest, RefusedReleasesLeaveTheRunningPairUntouched) {
  struct Refusal {
    std::string name;
    bool withWindow;
    bool otherKey;
    std::string reason;  // after "staging 0.0.5 failed: update 0.0.5: "
  };
  for (const Refusal& r : {
           Refusal{"signed with another key", true, true,
                   "the archive's signature does not verify with the release signing key"},
           Refusal{"no window program", false, false, R"(update archive has no executable "fernhollow-window.exe")"},
       }) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(report_);
    const updates::testing::SigningKey other;
    if (r.otherKey) {
      publish("0.0.5", readFile(PROBE_005), r.withWindow, other);
    } else {
      publish("0.0.5", readFile(PROBE_005), r.withWindow);
    }
    const ProcessResult run = runProbe();
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("auto-update: staging 0.0.5 failed: update 0.0.5: " + r.reason), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("applying the staged update"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(program_), readFile(PROBE_004));
    EXPECT_EQ(readFile(window_), windowProgramOf("0.0.4"));
    EXPECT_EQ(folder(program_.parent_path()), kInstalled);
    EXPECT_EQ(readFile(report_), "started 0.0.4\n") << "nothing else was started";
    EXPECT_TRUE(folder(staging_).empty()) << "the refused stage is removed";
  }
}

// The swap process holds the stage's lock while it works and hands it to no
// program it starts: once it has ended, the stage is gone while the new
// version it started still runs.
TEST_F(UpdateEndToEndWindowsTest, TheStartedVersionHoldsNothingOfTheStage) {
  const std::filesystem::path ended = dir_.path() / "work" / "ended";
  base::testing::ScopedEnv cache("LOCALAPPDATA", (dir_.path() / "cache").string());
  base::testing::ScopedEnv reportTo("FH_PAIR_REPORT", report_.string());
  base::testing::ScopedEnv endedTo("FH_PAIR_ENDED", ended.string());
  base::testing::ScopedEnv linger("FH_PAIR_LINGER_MS", "3000");
  ASSERT_FALSE(selfupdate::preparePrivateFolder(staging_));
  const std::string pair = readFile(PAIR_PROGRAM);
  dir_.write("install/fernhollow-probe.exe", pair + "\n#fh-pair:old:up\n");
  auto stage = selfupdate::makeStageFolder(staging_);
  ASSERT_TRUE(stage.has_value()) << stage.error().message();
  std::filesystem::create_directories(stage->path() / "files");
  const auto files = std::filesystem::relative(stage->path() / "files", dir_.path());
  dir_.write((files / "fernhollow.exe").string(), pair + "\n#fh-pair:new:up\n");
  dir_.write((files / kWindow).string(), windowProgramOf("0.0.5"));

  // The swap runs the 0.0.4 probe in swap mode; the quitting run is over.
  auto swap = selfupdate::startSwap({.program = PROBE_004,
                                     .stageFolder = stage->path(),
                                     .target = program_,
                                     .targetId = *selfupdate::fileIdOf(program_),
                                     .version = "0.0.5",
                                     .waitFor = 0,
                                     .stageLock = stage->lockFd()});
  ASSERT_TRUE(swap.has_value()) << swap.error().message();
  const std::filesystem::path folder = stage->path();
  stage = selfupdate::StageFolder();  // the swap holds it now, as after the quit
  ASSERT_TRUE(selfupdate::waitForExit(*swap, 30s));
  EXPECT_EQ(readFile(report_), "new started\n");
  EXPECT_EQ(readFile(ended), "") << "the new version still runs";
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the stage went with the swap";
  EXPECT_EQ(readFile(program_), pair + "\n#fh-pair:new:up\n");
  EXPECT_EQ(awaitText(ended, "new ended", 20s), "new ended\n");
}

}  // namespace
}  // namespace desktop::autoupdate
