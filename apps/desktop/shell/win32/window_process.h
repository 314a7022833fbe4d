// Starting a window process on Windows: two anonymous pipes whose far ends
// are the only handles it inherits (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), an
// environment without this program's settings, and a job that ends it
// when this process ends, however that happens.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/result.h"

namespace desktop::shell::win32 {

// A started window process; the caller owns the three handles.
struct WindowProcess {
  HANDLE process = nullptr;
  DWORD id = 0;
  HANDLE read = nullptr;   // this side's end of the pipe the process writes
  HANDLE write = nullptr;  // this side's end of the pipe the process reads
};

// The job window processes join: when its last handle closes (this process
// ends, even killed) Windows ends them. nullptr, logged, when Windows
// refuses one; the processes then run without.
HANDLE newWindowProcessJob();

// Starts `program` with its pipe ends in windowproto::kPipeVariable, in
// `job` when given. Errors: the pipes or the process could not be made
// (the program is missing, not a program).
base::Result<WindowProcess> startWindowProcess(const std::wstring& program, HANDLE job);

// The environment block for a window process: `block` (as
// GetEnvironmentStringsW gives it) without the variables whose names start
// with "FERNHOLLOW_" in any case (they carry the credentials, and the
// window process has no use for them), then `extra` ("NAME=value").
std::wstring windowEnvironment(const wchar_t* block, std::wstring_view extra);

// In the window process: its pipe ends from the kPipeVariable text
// ("read,write", decimal); nullopt when that is not two handle values.
std::optional<std::pair<HANDLE, HANDLE>> parsePipeHandles(std::string_view text);

}  // namespace desktop::shell::win32
