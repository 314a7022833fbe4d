// Who runs a process, as the single-instance names and checks need it.
#pragma once

#include <windows.h>

#include <string>

namespace desktop::shell::win32 {

// The string form ("S-1-5-21-...") of the user running this process; empty
// when it cannot be read.
std::wstring currentUserSid();

// The same for the process with that id; empty when it cannot be opened or
// read (another user's process usually cannot).
std::wstring processUserSid(DWORD processId);

}  // namespace desktop::shell::win32
