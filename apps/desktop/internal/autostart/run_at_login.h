// Starting the program at login through the user's Run value
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), with the same three
// states as the XDG autostart entry on Linux: on (a value that starts the
// program), off (no value), and the user's own value under the program's
// name, which is kept. An entry turned off in Task Manager stays and is
// marked in Explorer's StartupApproved\Run key; that mark is how this class
// turns the user's own value off and on again.
#pragma once

#include <mutex>
#include <string>

#include "pkg/base/result.h"

namespace desktop::autostart {

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kStartupApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

class RunAtLogin {
 public:
  // The value `valueName` ("Fernhollow"), starting `program` (the running
  // executable's full path) when this class writes it.
  RunAtLogin(std::wstring valueName, std::wstring program);

  // The command this program writes: "<program>" --background (quoted: the
  // path may hold spaces).
  std::wstring ownCommand() const;

  // Whether a value starts the program at login: it exists, holds a
  // command, and Task Manager has not turned it off. Errors name the value.
  base::Result<bool> Enabled() const;

  // Turns starting at login on or off and answers the state read back. On:
  // without a value, writes this program's own; with one, keeps it and takes
  // away an "off" mark. Off: removes the value when it is exactly this
  // program's own; a value the user wrote stays, marked off. Errors:
  // "could not write HKCU\<key>\<value>: <cause>". Any thread.
  base::Result<bool> SetEnabled(bool enabled);

 private:
  const std::wstring valueName_;
  const std::wstring program_;
  // One change at a time: each reads, then writes.
  mutable std::mutex mu_;
};

}  // namespace desktop::autostart
