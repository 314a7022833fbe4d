// Reading a small file whole without ever waiting on what is not a file: a
// FIFO at the path would otherwise hold the reader until some writer came.
#pragma once

#include <expected>
#include <string>

namespace base {

// Whether the last part of the path may be a symbolic link.
enum class Links { Refuse, Follow };

// Why readRegularFile gave no content; callers word their own messages.
struct FileReadFault {
  enum class Step {
    Open,        // opening failed with `err` (ENOENT: nothing there; ELOOP: a refused link)
    Stat,        // fstat failed with `err`
    NotRegular,  // a folder (`err` EISDIR, as reading it says), FIFO, socket or device (`err` 0)
    Read,        // a read failed with `err`
  };
  Step step;
  int err = 0;
};

// The whole content of the regular file at `path`, opened close-on-exec and
// without blocking; anything but a regular file is refused before it is
// read. Any thread.
std::expected<std::string, FileReadFault> readRegularFile(const std::string& path, Links links);

}  // namespace base
