// The two system steps of checking one file, per platform
// (file_status_unix.cpp, file_status_windows.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace desktop::prefs {

struct FileStatus {
  std::int64_t size = 0;                 // bytes
  std::int64_t modifiedUnixSeconds = 0;  // whole seconds since the Unix epoch, rounded down
};

// The status of the file at `path`, links followed; on failure the errno
// value of the cause (ENOENT: nothing there). Any thread.
std::expected<FileStatus, int> fileStatus(const std::string& path);

// Opens the file for reading, without reading or waiting on anything, and
// closes it at once: 0, or the errno value of why it could not be opened.
// Any thread.
int openAndClose(const std::string& path);

}  // namespace desktop::prefs
