/*
 * Carries the start-at-login switch to a RunAtLogin that is built afresh for each request from the
 * stored value name and program path. An error found while setting up is kept and answered by both
 * Enabled and SetEnabled before the lock or the Run value is touched. Past that check, mu_ admits
 * one request per session at a time.
 */
#include "apps/desktop/internal/autostart/session.h"

#include "apps/desktop/internal/autostart/run_at_login.h"
#include "pkg/base/utf16.h"

namespace desktop::autostart {
namespace {

// The Run value's name, as the Start menu and Task Manager show it.
constexpr const char* kValueName = "Fernhollow";

RunAtLogin runValue(const std::filesystem::path& name, const std::string& program) {
  return RunAtLogin(name.wstring(), base::widen(program));
}

}  // namespace

Session::Session(std::filesystem::path entryPath, std::string program)
    : Session(std::move(entryPath), std::move(program), "") {}

Session::Session(std::filesystem::path entryPath, std::string program, std::string setupError)
    : entryPath_(std::move(entryPath)), program_(std::move(program)), setupError_(std::move(setupError)) {}

Session Session::ForThisProgram(const base::Result<std::string>& /*configDir*/,
                                const base::Result<std::string>& program) {
  std::string error;
  if (!program) error = "cannot find the running executable: " + program.error().message();
  // With no executable the program text is empty, but the non-empty error stops both calls before
  // they use it.
  return Session(kValueName, program.value_or(""), error);
}

base::Result<bool> Session::Enabled() const {
  if (!setupError_.empty()) return base::fail(base::newError("{}", setupError_));
  std::lock_guard lock(mu_);
  return runValue(entryPath_, program_).Enabled();
}

base::Result<bool> Session::SetEnabled(bool enabled) {
  if (!setupError_.empty()) return base::fail(base::newError("{}", setupError_));
  std::lock_guard lock(mu_);
  return runValue(entryPath_, program_).SetEnabled(enabled);
}

}  // namespace desktop::autostart
