#include "apps/desktop/internal/autostart/session.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "apps/desktop/internal/autostart/entry.h"
#include "pkg/base/errno_text.h"
#include "pkg/base/leftover_temp_files.h"
#include "pkg/base/log.h"
#include "pkg/base/read_regular_file.h"
#include "pkg/base/replace_file.h"

namespace desktop::autostart {
namespace {

// What sits at the entry's path.
struct Current {
  // The text; nullopt when there is no file (a link to nothing included).
  std::optional<std::string> text;
  // The path is a symbolic link: the user's own entry, which this program
  // reads through (as the desktop does) but never replaces, removes or
  // writes through.
  bool link = false;
};

base::Error readError(const std::filesystem::path& path, std::string_view cause) {
  return base::newError("could not read {}: {}", path.string(), cause);
}

// Only a regular file is read, and a FIFO at the path is never waited on.
base::Result<Current> readEntry(const std::filesystem::path& path) {
  using Step = base::FileReadFault::Step;
  Current current;
  auto text = base::readRegularFile(path.string(), base::Links::Refuse);
  if (!text && text.error().step == Step::Open && text.error().err == ELOOP) {
    current.link = true;
    text = base::readRegularFile(path.string(), base::Links::Follow);
  }
  if (!text) {
    const base::FileReadFault fault = text.error();
    if (fault.step == Step::Open && (fault.err == ENOENT || fault.err == ENOTDIR)) return current;
    if (fault.step == Step::NotRegular) return base::fail(readError(path, "not a regular file"));
    return base::fail(readError(path, base::errnoText(fault.err)));
  }
  current.text = std::move(*text);
  return current;
}

// A write killed before its rename leaves "fernhollow.desktop.XXXXXX" in the
// autostart folder, where nothing else would ever remove it.
void removeLeftoverTempFiles(const std::filesystem::path& path) {
  if (const int removed = base::removeLeftoverTempFiles(path.string())) {
    base::logf("autostart: removed {} temporary files left by an interrupted write", removed);
  }
}

bool startsAtLogin(const Current& current) {
  return current.text.has_value() && autostart::startsAtLogin(*current.text);
}

std::string linkTarget(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
  return ec ? std::string("another file") : target.string();
}

}  // namespace

Session::Session(std::filesystem::path entryPath, std::string program)
    : Session(std::move(entryPath), std::move(program), "") {}

Session::Session(std::filesystem::path entryPath, std::string program, std::string setupError)
    : entryPath_(std::move(entryPath)), program_(std::move(program)), setupError_(std::move(setupError)) {}

Session Session::ForThisProgram(const base::Result<std::string>& config,
                                const base::Result<std::string>& program) {
  std::string error;
  if (!config) error = "no folder for the autostart entry: " + config.error().message();
  if (!program) error = "cannot find the running executable: " + program.error().message();
  return Session(config ? std::filesystem::path(*config) / "autostart" / "fernhollow.desktop" : std::filesystem::path(),
                 program.value_or(""), error);
}

base::Result<bool> Session::Enabled() const {
  if (!setupError_.empty()) return base::fail(base::newError("{}", setupError_));
  std::lock_guard lock(mu_);
  removeLeftoverTempFiles(entryPath_);
  auto current = readEntry(entryPath_);
  if (!current) return base::fail(current.error());
  return startsAtLogin(*current);
}

base::Result<bool> Session::SetEnabled(bool enabled) {
  if (!setupError_.empty()) return base::fail(base::newError("{}", setupError_));
  std::lock_guard lock(mu_);
  removeLeftoverTempFiles(entryPath_);
  auto current = readEntry(entryPath_);
  if (!current) return base::fail(current.error());
  const std::optional<std::string>& text = current->text;
  auto own = ownEntry(program_);
  if (!own) return base::fail(base::newError("could not write {}: {}", entryPath_.string(), own.error().message()));

  if (current->link) {
    // Renaming over the link would turn the user's link into a file, and
    // writing through it would change a file outside the autostart folder.
    if (startsAtLogin(*current) == enabled) return enabled;
    return base::fail(base::newError("could not write {}: it is a link to {}, left as it is", entryPath_.string(),
                                     linkTarget(entryPath_)));
  }

  std::optional<std::string> next;  // nullopt: remove the file
  if (enabled) {
    next = *own;
    if (text.has_value()) {
      // The user's entry keeps its lines; only what stops it changes.
      next = *text;
      if (const auto on = keyValue(*next, kEnabledKey); on == "false" || on == "0") {
        next = withKey(*next, kEnabledKey, "true");
      }
      if (const auto hidden = keyValue(*next, "Hidden"); hidden == "true" || hidden == "1") {
        next = withKey(*next, "Hidden", "false");
      }
    }
  } else if (text.has_value()) {
    if (*text != *own) next = withKey(*text, kEnabledKey, "false");
  }

  if (!next) {
    if (text.has_value() && std::remove(entryPath_.c_str()) != 0 && errno != ENOENT) {
      return base::fail(base::newError("could not remove {}: {}", entryPath_.string(), base::errnoText(errno)));
    }
  } else if (!text.has_value() || *next != *text) {
    if (base::ReplaceOutcome out = base::replaceFile(entryPath_.string(), *next); out.err) {
      return base::fail(out.err);
    }
  }
  // The state read back, before another change can come in between.
  auto after = readEntry(entryPath_);
  if (!after) return base::fail(after.error());
  return startsAtLogin(*after);
}

}  // namespace desktop::autostart
