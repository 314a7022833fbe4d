// Windows: a folder opens as a handle only with backup semantics, and
// flushing it needs write access; NTFS then writes the folder's entries.
#include <windows.h>

#include "pkg/base/sync_folder.h"

namespace base {

void syncFolder(const std::filesystem::path& folder) {
  const HANDLE dir = ::CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return;
  ::FlushFileBuffers(dir);
  ::CloseHandle(dir);
}

}  // namespace base
