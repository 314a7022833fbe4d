/*
 * Turns starting at login on and off by editing one desktop entry file. SetEnabled reads the file,
 * works out the text it should hold, then replaces it, removes it or leaves it alone, and finally
 * asks Enabled() for the state now on disk. The parsing and editing of the text is left to the
 * entry functions. A setup error stored at construction makes both calls fail before they touch
 * the file.
 */
#include "apps/desktop/internal/autostart/session.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "apps/desktop/internal/autostart/entry.h"
#include "apps/desktop/internal/prefs/errno_text.h"
#include "apps/desktop/internal/prefs/platform.h"
#include "apps/desktop/internal/prefs/replace_file.h"

namespace desktop::autostart {
namespace {

// The file's text; nullopt when there is none.
base::Result<std::optional<std::string>> readEntry(const std::filesystem::path& path) {
  // Cleared so that a stale value is not taken for the cause; if opening fails and sets nothing,
  // EIO is reported.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    // A missing file or folder is an ordinary "off" state, not an error.
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    return base::fail(base::newError("could not read {}: {}", path.string(), prefs::errnoText(err == 0 ? EIO : err)));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::fail(base::newError("could not read {}: {}", path.string(), prefs::errnoText(EIO)));
  return text.str();
}

}  // namespace

Session::Session(std::filesystem::path entryPath, std::string program)
    : Session(std::move(entryPath), std::move(program), "") {}

Session::Session(std::filesystem::path entryPath, std::string program, std::string setupError)
    : entryPath_(std::move(entryPath)), program_(std::move(program)), setupError_(std::move(setupError)) {}

Session Session::ForThisProgram() {
  const base::Result<std::string> config = prefs::platform::userConfigDir();
  const base::Result<std::string> program = prefs::platform::executablePath();
  std::string error;
  if (!config) error = "no folder for the autostart entry: " + config.error().message();
  // When both lookups fail, this message replaces the one about the folder.
  if (!program) error = "cannot find the running executable: " + program.error().message();
  return Session(config ? std::filesystem::path(*config) / "autostart" / "fernhollow.desktop" : std::filesystem::path(),
                 program.value_or(""), error);
}

base::Result<bool> Session::Enabled() const {
  if (!setupError_.empty()) return base::fail(base::newError("{}", setupError_));
  std::lock_guard lock(mu_);
  auto text = readEntry(entryPath_);
  if (!text) return base::fail(text.error());
  return text->has_value() && startsAtLogin(**text);
}

base::Result<bool> Session::SetEnabled(bool enabled) {
  if (!setupError_.empty()) return base::fail(base::newError("{}", setupError_));
  {
    std::lock_guard lock(mu_);
    auto current = readEntry(entryPath_);
    if (!current) return base::fail(current.error());
    // Needed for turning off too, where it decides whether the file is this program's own.
    auto own = ownEntry(program_);
    if (!own) return base::fail(base::newError("could not write {}: {}", entryPath_.string(), own.error().message()));

    std::optional<std::string> next;  // nullopt: remove the file
    if (enabled) {
      next = *own;
      if (current->has_value()) {
        // The user's entry keeps its lines; only what stops it changes.
        next = **current;
        // Entries that set neither key to a stopping value pass through unchanged, so no key is
        // added and nothing is written.
        if (const auto on = keyValue(*next, kEnabledKey); on == "false" || on == "0") {
          next = withKey(*next, kEnabledKey, "true");
        }
        if (const auto hidden = keyValue(*next, "Hidden"); hidden == "true" || hidden == "1") {
          next = withKey(*next, "Hidden", "false");
        }
      }
    } else if (current->has_value()) {
      // One changed byte makes the file the user's, so it is kept and marked false; an exact match
      // leaves next empty and the file is removed.
      if (**current != *own) next = withKey(**current, kEnabledKey, "false");
    }

    if (!next) {
      // ENOENT is accepted because the file being gone is the result wanted.
      if (current->has_value() && std::remove(entryPath_.c_str()) != 0 && errno != ENOENT) {
        return base::fail(base::newError("could not remove {}: {}", entryPath_.string(), prefs::errnoText(errno)));
      }
    } else if (!current->has_value() || *next != **current) {
      if (prefs::ReplaceOutcome out = prefs::replaceFile(entryPath_.string(), *next); out.err) {
        return base::fail(out.err);
      }
    }
  }
  // Called after the block has released mu_: Enabled() locks it again, and std::mutex is not
  // recursive. Another thread's change may come in between and be what is answered.
  return Enabled();
}

}  // namespace desktop::autostart
