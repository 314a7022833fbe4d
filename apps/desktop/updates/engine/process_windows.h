// Handles, processes and files for the engine's Windows side: an owned
// handle, starting a program with chosen handles inherited, the text of the
// last error. Windows only.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/result.h"

namespace desktop::selfupdate {

// A kernel handle closed when it goes away.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Windows documents that a kernel handle's value fits in 32 bits, so a
// handle travels as a number in an environment variable or an int.
int handleNumber(HANDLE h);
HANDLE handleFromNumber(long long number);

// Appends one argument of a command line as CommandLineToArgvW reads it
// back: quoted, with the backslashes before a quote doubled.
void appendQuoted(std::wstring& line, const std::wstring& arg);

// The text of GetLastError() (or of `error`), as errnoText words it.
std::string lastErrorText(DWORD error = ::GetLastError());

struct Started {
  Handle process;
  DWORD id = 0;
};

// Starts `program` with `args` and the environment `env` ("NAME=value"
// entries, UTF-8). The child inherits the standard handles and `inherit`
// (when not null, made inheritable for the start), nothing else.
base::Result<Started> startProgram(const std::filesystem::path& program,
                                   const std::vector<std::string>& env,
                                   const std::vector<std::string>& args = {},
                                   HANDLE inherit = nullptr);

// Whether `path` is a regular file (not a link or a folder).
bool isRegularFile(const std::filesystem::path& path);

// The path quoted for a message.
std::string quoted(const std::filesystem::path& path);

// The exit code of an ended process, or none while it runs.
std::optional<DWORD> exitCodeOf(HANDLE process);

}  // namespace desktop::selfupdate
