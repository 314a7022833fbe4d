#include <windows.h>

#include <cerrno>

#include "pkg/base/read_regular_file.h"
#include "pkg/base/utf16.h"
#include "pkg/base/win32_errno.h"

namespace base {
namespace {

struct HandleCloser {
  HANDLE handle;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

HANDLE openForReading(const std::wstring& path, bool linkItself) {
  // Backup semantics: a folder opens too, and is then refused as a folder.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (linkItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// Whether an opened reparse point is a link (a symbolic link or a junction)
// rather than, say, a file stored elsewhere by a sync client.
bool isLink(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

}  // namespace

std::expected<std::string, FileReadFault> readRegularFile(const std::string& path, Links links) {
  using Step = FileReadFault::Step;
  const std::wstring widePath = widen(path);
  HandleCloser file{openForReading(widePath, links == Links::Refuse)};
  if (file.handle == INVALID_HANDLE_VALUE) return std::unexpected(FileReadFault{Step::Open, errnoFromWin32(::GetLastError())});
  if (links == Links::Refuse && isLink(file.handle)) return std::unexpected(FileReadFault{Step::Open, ELOOP});

  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.handle, &info)) {
    return std::unexpected(FileReadFault{Step::Stat, errnoFromWin32(::GetLastError())});
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(FileReadFault{Step::NotRegular, EISDIR});
  }
  // Pipes and devices are never waited on.
  if (::GetFileType(file.handle) != FILE_TYPE_DISK) return std::unexpected(FileReadFault{Step::NotRegular, 0});

  std::string content;
  char buffer[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.handle, buffer, sizeof buffer, &n, nullptr)) {
      return std::unexpected(FileReadFault{Step::Read, errnoFromWin32(::GetLastError())});
    }
    if (n == 0) break;
    content.append(buffer, n);
  }
  return content;
}

}  // namespace base
