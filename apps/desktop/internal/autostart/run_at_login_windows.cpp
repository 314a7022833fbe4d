#include "apps/desktop/internal/autostart/run_at_login.h"

#include <windows.h>

#include <array>
#include <optional>

#include "pkg/base/errno_text.h"
#include "pkg/base/utf16.h"
#include "pkg/base/win32_errno.h"

namespace desktop::autostart {

namespace {

// StartupApproved\Run's REG_BINARY: 12 bytes, the first one 2 for on or 3
// for off (odd: off), then the time it was turned off.
constexpr BYTE kApprovedOff = 0x03;
constexpr DWORD kApprovedSize = 12;
// Run values are commands; a longer one than this is not ours to read.
constexpr DWORD kMaxCommandBytes = 64 * 1024;

std::string valuePath(const wchar_t* key, const std::wstring& name) {
  return "HKCU\\" + base::narrow(key) + "\\" + base::narrow(name);
}

std::string causeOf(LSTATUS status) {
  return base::errnoText(base::errnoFromWin32(static_cast<unsigned long>(status)));
}

base::Error readError(const wchar_t* key, const std::wstring& name, LSTATUS status) {
  return base::newError("could not read {}: {}", valuePath(key, name), causeOf(status));
}

base::Error writeError(const wchar_t* key, const std::wstring& name, LSTATUS status) {
  return base::newError("could not write {}: {}", valuePath(key, name), causeOf(status));
}

// The value's command; nullopt when there is no value (or no key).
base::Result<std::optional<std::wstring>> readCommand(const std::wstring& name) {
  std::array<wchar_t, kMaxCommandBytes / sizeof(wchar_t)> buffer{};
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  DWORD type = 0;
  // RRF_NOEXPAND: a REG_EXPAND_SZ value is compared as it was written.
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(),
                                      RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type,
                                      buffer.data(), &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
  if (status != ERROR_SUCCESS) return base::fail(readError(kRunKey, name, status));
  return std::optional<std::wstring>(std::wstring(buffer.data()));
}

// True when Task Manager (or this class) has turned the entry off.
base::Result<bool> markedOff(const std::wstring& name) {
  std::array<BYTE, 64> buffer{};
  DWORD size = static_cast<DWORD>(buffer.size());
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kStartupApprovedKey, name.c_str(),
                                      RRF_RT_REG_BINARY, nullptr, buffer.data(), &size);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return base::fail(readError(kStartupApprovedKey, name, status));
  return size >= 1 && (buffer[0] & 1) != 0;
}

base::Error setMarkedOff(const std::wstring& name, bool off) {
  if (!off) {
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, name.c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
    return writeError(kStartupApprovedKey, name, status);
  }
  std::array<BYTE, kApprovedSize> value{kApprovedOff};
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::copy_n(reinterpret_cast<const BYTE*>(&now), sizeof now, value.begin() + 4);
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, kStartupApprovedKey, name.c_str(),
                                         REG_BINARY, value.data(), kApprovedSize);
  return status == ERROR_SUCCESS ? base::Error() : writeError(kStartupApprovedKey, name, status);
}

}  // namespace

RunAtLogin::RunAtLogin(std::wstring valueName, std::wstring program)
    : valueName_(std::move(valueName)), program_(std::move(program)) {}

std::wstring RunAtLogin::ownCommand() const { return L"\"" + program_ + L"\" --background"; }

base::Result<bool> RunAtLogin::Enabled() const {
  std::lock_guard lock(mu_);
  auto command = readCommand(valueName_);
  if (!command) return base::fail(command.error());
  if (!*command || (*command)->empty()) return false;
  auto off = markedOff(valueName_);
  if (!off) return base::fail(off.error());
  return !*off;
}

base::Result<bool> RunAtLogin::SetEnabled(bool enabled) {
  {
    std::lock_guard lock(mu_);
    auto command = readCommand(valueName_);
    if (!command) return base::fail(command.error());
    const bool exists = command->has_value();
    const bool ours = exists && **command == ownCommand();
    if (enabled && !exists) {
      const std::wstring own = ownCommand();
      const LSTATUS status =
          RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, valueName_.c_str(), REG_SZ, own.c_str(),
                          static_cast<DWORD>((own.size() + 1) * sizeof(wchar_t)));
      if (status != ERROR_SUCCESS) return base::fail(writeError(kRunKey, valueName_, status));
    } else if (!enabled && ours) {
      const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, valueName_.c_str());
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return base::fail(writeError(kRunKey, valueName_, status));
      }
    }
    // The mark follows the choice; without a value it is taken away, so a
    // later value of this program's own starts on.
    const bool markOff = !enabled && exists && !ours;
    if (base::Error err = setMarkedOff(valueName_, markOff)) return base::fail(std::move(err));
  }
  return Enabled();
}

}  // namespace desktop::autostart
