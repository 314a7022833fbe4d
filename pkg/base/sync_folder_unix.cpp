/*
 * Flushes a folder through a read-only descriptor, which is enough for fsync on a directory.
 */
#include "pkg/base/sync_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include "pkg/base/fd.h"

namespace base {

void syncFolder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace base
