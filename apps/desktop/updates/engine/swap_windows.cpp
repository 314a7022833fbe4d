// The swap on Windows. A running program's file cannot be overwritten or
// removed there, but it can be renamed: the swap renames the installed pair
// aside (".<name>.previous", the swap itself runs from the old program), moves
// the staged pair in under the installed names, starts the new program with a
// health channel (an inherited pipe) and, when it does not come up, ends it
// and moves the previous pair back. A copy that is still running when the
// swap ends (the swap's own program, a window program still closing) stays
// beside the pair until a later start removes it (removeLeftovers). The
// swap's named mutex (swap_lock_windows.h) keeps other swaps and clean-ups
// of the same program out meanwhile.
#include <fmt/format.h>

#include <charconv>
#include <random>
#include <thread>

#include "apps/desktop/updates/engine/health.h"
#include "apps/desktop/updates/engine/platform.h"
#include "apps/desktop/updates/engine/process_windows.h"
#include "apps/desktop/updates/engine/staging.h"
#include "apps/desktop/updates/engine/swap_text.h"
#include "apps/desktop/updates/engine/swap.h"
#include "apps/desktop/updates/engine/swap_lock_windows.h"
#include "pkg/base/env.h"
#include "pkg/base/log.h"
#include "pkg/base/quote.h"
#include "pkg/base/utf16.h"

namespace desktop::selfupdate {
namespace {

// How long the swap process waits for the old run to end.
constexpr std::chrono::seconds kOldProcessTimeout{60};
// Another swap of the same program holds its lock while its new version has
// the health limit to come up; this is for its copying and a rollback.
constexpr std::chrono::seconds kOtherSwapMargin{5};
// How long an ended new version gets to go away before it is moved aside.
constexpr DWORD kEndWaitMs = 3000;
// Each rename reaches the disk before the next one.
constexpr DWORD kMoveFlags = MOVEFILE_WRITE_THROUGH;
// The number of the stage lock's handle the swap inherited: it keeps it for
// its own run and hands it to no program it starts.
constexpr const char* kSwapLockVar = "FERNHOLLOW_UPDATE_SWAP_LOCK";

bool isSwapVariable(std::string_view entry) {
  for (const char* name : {kSwapFolderVar, kSwapPidVar, kSwapTargetVar, kSwapTargetIdVar, kSwapVersionVar,
                           kSwapRelaunchVar, kRolledBackVar, kHealthFdVar, kSwapLockVar}) {
    const std::string_view n(name);
    if (entry.size() > n.size() && entry.starts_with(n) && entry[n.size()] == '=') return true;
  }
  return false;
}

bool move(const std::filesystem::path& from, const std::filesystem::path& to, bool replace = false) {
  return ::MoveFileExW(from.c_str(), to.c_str(), kMoveFlags | (replace ? MOVEFILE_REPLACE_EXISTING : 0)) != 0;
}

// Copies `from` to a new ".<name>.<tag>-XXXXXX" beside `target`, flushed to disk.
base::Result<std::filesystem::path> copyBeside(const std::filesystem::path& from,
                                               const std::filesystem::path& target,
                                               std::string_view tag) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string suffix = "." + std::string(tag) + "-";
    for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
    std::filesystem::path made = target.parent_path() / (std::filesystem::path(".") += target.filename());
    made += suffix;
    if (!::CopyFileW(from.c_str(), made.c_str(), TRUE)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS) continue;
      return base::fail(base::newError("create a file beside {}: {}", quoted(target), lastErrorText(error)));
    }
    Handle out(::CreateFileW(made.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
    if (!out || !::FlushFileBuffers(out.get())) {
      const DWORD error = ::GetLastError();
      out.reset();
      ::DeleteFileW(made.c_str());
      return base::fail(base::newError("flush {}: {}", quoted(made), lastErrorText(error)));
    }
    return made;
  }
  return base::fail(base::newError("create a file beside {}: no free name", quoted(target)));
}

// Whether the started program reported before the limit; ends it when not.
struct Ending {
  Health health;
  std::string reason;
};

Ending awaitStarted(HANDLE readEnd, const Started& started, std::chrono::milliseconds limit) {
  const Health health = awaitHealth(handleNumber(readEnd), static_cast<pid_t>(started.id), limit);
  if (health == Health::Up) return {health, {}};
  if (health == Health::Silent) {
    ::TerminateProcess(started.process.get(), 1);
    ::WaitForSingleObject(started.process.get(), kEndWaitMs);
    return {health, "it did not report that it was up within " + std::to_string(limit.count()) + " ms"};
  }
  // The channel's end comes with the program's end, or it closed the
  // channel itself and may run on: then it is ended too.
  if (::WaitForSingleObject(started.process.get(), 1000) != WAIT_OBJECT_0) {
    ::TerminateProcess(started.process.get(), 1);
    ::WaitForSingleObject(started.process.get(), kEndWaitMs);
    return {health, "it closed its health channel without reporting"};
  }
  const auto code = exitCodeOf(started.process.get());
  return {health, code ? "it exited with status " + std::to_string(*code) : "it ended"};
}

struct KeptPair {
  std::filesystem::path target;
  std::filesystem::path window;
  std::filesystem::path previous;
  std::filesystem::path previousWindow;
  bool hadWindow = false;
};

// A new file that a program still runs from (a window program the failed
// version started) cannot be replaced or removed, only moved aside: it goes
// to a temporary name a later start's clean-up removes.
bool moveAside(const std::filesystem::path& file) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::filesystem::path aside = file.parent_path() / (std::filesystem::path(".") += file.filename());
  aside += ".update-";
  for (int i = 0; i < 6; ++i) aside += kLetters[random() % (sizeof kLetters - 1)];
  return move(file, aside);
}

// Puts `kept` back as `file`, moving a running `file` aside first.
bool putBack(const std::filesystem::path& kept, const std::filesystem::path& file) {
  return move(kept, file, true) || (moveAside(file) && move(kept, file));
}

// Moves the previous pair back: the target first, as the window program's
// copy puts itself back beside the old target (restoreInterruptedPair).
base::Error putPreviousBack(const KeptPair& pair) {
  if (!putBack(pair.previous, pair.target)) {
    return base::newError("the previous version could not be put back: {}", lastErrorText());
  }
  const bool windowBack = pair.hadWindow ? putBack(pair.previousWindow, pair.window)
                                         : ::DeleteFileW(pair.window.c_str()) || moveAside(pair.window);
  if (!windowBack) {
    return base::newError("the previous window program could not be put back: {}", lastErrorText());
  }
  return {};
}

base::Result<SwapResult> confirmOrRollBack(const KeptPair& pair, const SwapPlan& plan) {
  const auto changed = [&] {
    if (plan.afterChange) plan.afterChange();
  };
  std::string reason;
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
    reason = "make its health channel: " + lastErrorText();
  } else {
    Handle read(readEnd);
    Handle write(writeEnd);
    std::vector<std::string> env = plan.env;
    env.push_back(fmt::format("{}={}", kHealthFdVar, handleNumber(write.get())));
    auto started = startProgram(pair.target, env, plan.args, write.get());
    write.reset();
    if (!started) {
      reason = started.error().message();
    } else {
      const Ending ending = awaitStarted(read.get(), *started, plan.limit);
      if (ending.health == Health::Up) {
        // The window program's copy first: while the target's copy is still
        // there, it says that the target is the new one. A copy a program
        // still runs from stays for a later start's clean-up.
        const bool windowCopyGone = !pair.hadWindow || ::DeleteFileW(pair.previousWindow.c_str());
        if (windowCopyGone) ::DeleteFileW(pair.previous.c_str());
        changed();
        return SwapResult{SwapOutcome::Updated, {}};
      }
      reason = ending.reason;
    }
  }
  if (base::Error err = putPreviousBack(pair)) {
    return base::fail(base::newError("{}; {}", reason, err.message()));
  }
  changed();
  if (plan.onRollback) plan.onRollback();
  std::vector<std::string> env = plan.env;
  env.push_back(fmt::format("{}={}", kRolledBackVar, plan.version));
  auto again = startProgram(pair.target, env, plan.args);
  if (!again) {
    return base::fail(base::newError("{}; the previous version was put back but did not start: {}", reason,
                                     again.error().message()));
  }
  return SwapResult{SwapOutcome::RolledBack, reason};
}

}  // namespace

std::optional<FileId> fileIdOf(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::vector<std::string> environmentWithoutSwap() {
  std::vector<std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    std::string text = base::narrow(entry);
    if (!isSwapVariable(text)) env.push_back(std::move(text));
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

base::Result<pid_t> startSwap(const SwapRequest& request) {
  std::vector<std::string> env = environmentWithoutSwap();
  env.push_back(fmt::format("{}={}", kSwapFolderVar, base::narrow(request.stageFolder.native())));
  env.push_back(fmt::format("{}={}", kSwapPidVar, request.waitFor));
  env.push_back(fmt::format("{}={}", kSwapTargetVar, base::narrow(request.target.native())));
  env.push_back(fmt::format("{}={}:{}", kSwapTargetIdVar, request.targetId.dev, request.targetId.ino));
  env.push_back(fmt::format("{}={}", kSwapVersionVar, request.version));
  if (!request.relaunch) env.push_back(fmt::format("{}=no", kSwapRelaunchVar));
  if (request.stageLock != -1) env.push_back(fmt::format("{}={}", kSwapLockVar, request.stageLock));
  // The stage's lock goes with it, so the stage stays held until the swap ends.
  auto started = startProgram(request.program, env, {},
                              request.stageLock != -1 ? handleFromNumber(request.stageLock) : nullptr);
  if (!started) return base::fail(base::wrap(started.error(), "start the swap process"));
  return static_cast<pid_t>(started->id);
}

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  // A process that cannot be opened has ended (or was never there).
  if (!process) return true;
  return ::WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

base::Result<SwapResult> replaceAndStart(const SwapPlan& plan) {
  const std::filesystem::path& target = plan.target;
  const std::filesystem::path window = windowProgramBeside(target);
  const KeptPair pair{.target = target,
                      .window = window,
                      .previous = previousOf(target),
                      .previousWindow = previousOf(window),
                      .hadWindow = false};
  const auto changed = [&] {
    if (plan.afterChange) plan.afterChange();
  };
  if (target.filename() == kWindowProgram) {
    return base::fail(base::newError("cannot update {}: it has the window program's name", quoted(target)));
  }
  Handle lock;
  // An update that cannot be applied leaves the installed pair as it was,
  // and that program is started again: the quit that applied the update
  // must not leave the user without the app.
  const auto startUnchanged = [&](base::Error why) -> base::Result<SwapResult> {
    lock.reset();
    if (!plan.relaunch) return SwapResult{SwapOutcome::NotApplied, why.message()};
    auto started = startProgram(target, plan.env, plan.args);
    if (!started) {
      return base::fail(base::newError("{}; the unchanged program did not start: {}", why.message(),
                                       started.error().message()));
    }
    return SwapResult{SwapOutcome::NotApplied, why.message()};
  };
  // Without a start to check it, a new version would run unchecked at the
  // next start: a Windows swap then applies nothing, and the next quit
  // applies the update.
  if (!plan.relaunch) {
    return SwapResult{SwapOutcome::NotApplied, "the quit came from the end of the session"};
  }
  for (const std::filesystem::path& staged : {plan.newFile, plan.newWindow}) {
    if (!isRegularFile(staged)) {
      return startUnchanged(base::newError("the staged update has no executable {}", quoted(staged.filename())));
    }
  }
  // Another swap's work is waited for, so that its new version meets no
  // second copy.
  lock = takeSwapLock(target);
  if (!lock) {
    const auto deadline = std::chrono::steady_clock::now() + plan.limit + kOtherSwapMargin;
    while (swapLockHeld(target) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return startUnchanged(base::newError("another update of {} is under way", quoted(target)));
  }
  // A pair a killed swap left half-way is put right before anything else.
  restoreInterruptedPair(target);

  const std::optional<FileId> id = fileIdOf(target);
  if (!id) return startUnchanged(base::newError("open {}: {}", quoted(target), lastErrorText()));
  if (plan.expected && !(*plan.expected == *id)) {
    lock.reset();
    auto started = startProgram(target, plan.env, plan.args);
    if (!started) return base::fail(started.error());
    return SwapResult{SwapOutcome::TargetChanged, "it was replaced after the update was staged"};
  }
  KeptPair kept = pair;
  std::error_code ec;
  const auto windowStatus = std::filesystem::symlink_status(window, ec);
  kept.hadWindow = std::filesystem::exists(windowStatus);
  if (kept.hadWindow && !std::filesystem::is_regular_file(windowStatus)) {
    return startUnchanged(base::newError("cannot replace {}: it is not a regular file", quoted(window)));
  }
  // Copies an earlier swap could not remove (their programs were running)
  // make way; one that still cannot go stops the update.
  for (const auto& copy : {kept.previous, kept.previousWindow}) {
    if (std::filesystem::exists(std::filesystem::symlink_status(copy, ec)) && !::DeleteFileW(copy.c_str())) {
      return startUnchanged(base::newError("remove the old copy {}: {}", quoted(copy), lastErrorText()));
    }
  }
  auto fresh = copyBeside(plan.newFile, target, "update");
  if (!fresh) return startUnchanged(fresh.error());
  auto freshWindow = copyBeside(plan.newWindow, window, "update");
  if (!freshWindow) {
    ::DeleteFileW(fresh->c_str());
    return startUnchanged(freshWindow.error());
  }
  const auto dropCopies = [&] {
    ::DeleteFileW(fresh->c_str());
    ::DeleteFileW(freshWindow->c_str());
  };
  changed();

  // The window program first: until the target is renamed the old version is
  // what runs, and its window program's previous copy is there to put back.
  if (kept.hadWindow && !move(window, kept.previousWindow)) {
    const std::string why = lastErrorText();
    dropCopies();
    return startUnchanged(base::newError("move {} aside: {}", quoted(window), why));
  }
  changed();
  const auto windowBack = [&] {
    if (kept.hadWindow) move(kept.previousWindow, window, true);
  };
  if (!move(*freshWindow, window)) {
    const std::string why = lastErrorText();
    windowBack();
    dropCopies();
    return startUnchanged(base::newError("replace {}: {}", quoted(window), why));
  }
  changed();
  if (!move(target, kept.previous)) {
    const std::string why = lastErrorText();
    ::DeleteFileW(window.c_str());
    windowBack();
    dropCopies();
    changed();
    return startUnchanged(base::newError("move {} aside: {}", quoted(target), why));
  }
  changed();
  if (!move(*fresh, target)) {
    const std::string why = lastErrorText();
    move(kept.previous, target);
    ::DeleteFileW(window.c_str());
    windowBack();
    dropCopies();
    changed();
    return startUnchanged(base::newError("replace {}: {}", quoted(target), why));
  }
  changed();
  return confirmOrRollBack(kept, plan);
}

std::optional<int> runSwapIfRequested() {
  const auto folderText = base::env::lookup(kSwapFolderVar);
  if (!folderText) {
    adoptHealthChannel();
    // A swap that ended half-way may have left the window program of
    // another version beside this one; it is put right before it starts.
    if (auto self = runningExecutable();
        self && restoreInterruptedPair(*self) == PairRepair::RestoredWindowProgram) {
      base::logf("auto-update: put the previous window program back after an update that was cut short");
    }
    if (auto version = base::env::lookup(kRolledBackVar)) {
      base::env::unset(kRolledBackVar);
      base::logf("auto-update: the update to version {} was rolled back", versionText(*version));
    }
    return std::nullopt;
  }
  const std::string pidText = base::env::get(kSwapPidVar);
  const std::filesystem::path target(base::widen(base::env::get(kSwapTargetVar)));
  const std::optional<FileId> targetId = parseFileId(base::env::get(kSwapTargetIdVar));
  const std::string version = base::env::get(kSwapVersionVar);
  const bool relaunch = base::env::get(kSwapRelaunchVar) != "no";
  const std::string lockText = base::env::get(kSwapLockVar);
  long long lockNumber = 0;
  Handle stageLock;
  if (std::from_chars(lockText.data(), lockText.data() + lockText.size(), lockNumber).ec == std::errc() &&
      lockNumber > 0 && ::GetFileType(handleFromNumber(lockNumber)) == FILE_TYPE_DISK) {
    stageLock = Handle(handleFromNumber(lockNumber));
    ::SetHandleInformation(stageLock.get(), HANDLE_FLAG_INHERIT, 0);
  }
  // The lock goes first: a lock file this process has open would only be
  // marked for removal, and its folder would stay.
  const auto removeStage = [&](const std::filesystem::path& folder) {
    stageLock.reset();
    removeStageFolder(folder);
  };
  // The started program must not swap again.
  for (const char* name : {kSwapFolderVar, kSwapPidVar, kSwapTargetVar, kSwapTargetIdVar, kSwapVersionVar,
                           kSwapRelaunchVar, kRolledBackVar, kHealthFdVar, kSwapLockVar}) {
    base::env::unset(name);
  }

  const std::filesystem::path folder = std::filesystem::path(base::widen(*folderText)).lexically_normal();
  auto root = defaultStagingRoot();
  if (!root || !isStageFolder(root->lexically_normal(), folder)) {
    base::logf("auto-update: swap refused: {} is not an update stage folder", base::quote(*folderText));
    return 2;
  }
  long long pid = -1;
  const auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (ec != std::errc() || end != pidText.data() + pidText.size() || pid < 0 || !target.is_absolute() ||
      !isRegularFile(target) || !targetId || version.empty()) {
    base::logf("auto-update: swap refused: bad process id {}, executable {} or stage details",
               base::quote(pidText), quoted(target));
    removeStage(folder);
    return 2;
  }
  // 0: the quitting run has ended already.
  if (pid > 0 && !waitForExit(static_cast<pid_t>(pid), kOldProcessTimeout)) {
    base::logf("auto-update: the previous run (process {}) did not end; the update was not applied", pid);
    removeStage(folder);
    return 1;
  }

  const std::filesystem::path stagingRoot = root->lexically_normal();
  const SwapPlan plan{
      .newFile = folder / kStageFilesFolder / kPublishedProgram,
      .newWindow = folder / kStageFilesFolder / kWindowProgram,
      .target = target,
      .expected = targetId,
      .version = version,
      .env = environmentWithoutSwap(),
      .limit = healthLimit(),
      .onRollback = [&] { rememberRolledBack(stagingRoot, version); },
      .afterChange = {},
      .relaunch = relaunch,
      .stopFd = -1,
  };
  auto result = replaceAndStart(plan);
  removeStage(folder);
  if (!result) {
    base::logf("auto-update: could not replace {}: {}", quoted(target), result.error().message());
    return 1;
  }
  switch (result->outcome) {
    case SwapOutcome::Updated:
      base::logf("auto-update: replaced {} and started the new version", quoted(target));
      return 0;
    case SwapOutcome::Unconfirmed:
      return 0;
    case SwapOutcome::RolledBack:
      base::logf("auto-update: version {} did not come up ({}); put the previous version back",
                 versionText(version), result->reason);
      return 1;
    case SwapOutcome::TargetChanged:
      base::logf("auto-update: dropped the staged update of {}: {}; started what is there", quoted(target),
                 result->reason);
      return 1;
    case SwapOutcome::NotApplied:
      base::logf("auto-update: version {} was not applied ({}); {}", versionText(version), result->reason,
                 relaunch ? "started " + quoted(target) + " again" : "started nothing");
      return 1;
  }
  return 1;
}

// A Windows swap never leaves a pair unconfirmed: it starts what it puts in
// place, or applies nothing.
std::optional<int> checkUnconfirmedPair(const std::filesystem::path&, const std::vector<std::string>&) {
  return std::nullopt;
}

}  // namespace desktop::selfupdate
