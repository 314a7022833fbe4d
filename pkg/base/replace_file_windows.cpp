// Windows: the temporary file is made with CREATE_NEW under a random name,
// flushed, and moved over the file with MOVEFILE_REPLACE_EXISTING (rename()
// refuses an existing target here) and MOVEFILE_WRITE_THROUGH, which returns
// once the move is on disk; folders cannot be flushed as on Linux.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "pkg/base/errno_text.h"
#include "pkg/base/replace_file.h"
#include "pkg/base/temp_file_name.h"
#include "pkg/base/utf16.h"
#include "pkg/base/win32_errno.h"

namespace base {
namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash);
}

Error systemError(std::string_view op, const std::string& what, unsigned long win32Error) {
  return newError("{} {}: {}", op, what, errnoText(errnoFromWin32(win32Error)));
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// mkdir -p. A drive ("C:") or share root at the top is taken as there.
Error makeFolders(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  const std::wstring wide = widen(dir);
  if (const DWORD attributes = ::GetFileAttributesW(wide.c_str()); attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Error() : systemError("mkdir", dir, ERROR_DIRECTORY);
  }
  if (const std::string parent = folderOf(dir); parent != dir && parent != "." && !parent.ends_with(':')) {
    if (auto err = makeFolders(parent)) return err;
  }
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isDirectory(wide)) return {};
    return systemError("mkdir", dir, err);
  }
  return {};
}

// Another program that has the file open without sharing its deletion (a
// virus scanner, the search indexer, a backup tool, an editor) keeps the move
// out for as long as it holds the file, usually a moment. The move is tried
// again for about a second before the save is given up.
constexpr int kMoveAttempts = 10;
constexpr std::chrono::milliseconds kMoveRetryPause{100};

bool heldByAnother(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The move over the file; the Win32 error of its last attempt, 0 once done.
DWORD moveOver(const std::wstring& from, const std::wstring& to) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    error = ::GetLastError();
    // A folder in the way refuses as access denied too, and for good.
    if (!heldByAnother(error) || isDirectory(to)) break;
    if (attempt < kMoveAttempts) std::this_thread::sleep_for(kMoveRetryPause);
  }
  return error;
}

std::string randomSuffix() {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::string suffix(kTempSuffixLength, ' ');
  for (char& c : suffix) c = kChars[random() % kChars.size()];
  return suffix;
}

// Removes the temporary name on every way out but a successful move.
struct TempFile {
  std::string path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool moved = false;
  ~TempFile() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    if (!moved && !path.empty()) ::DeleteFileW(widen(path).c_str());
  }
};

}  // namespace

ReplaceOutcome replaceFile(const std::string& path, std::string_view bytes) {
  const std::string folder = folderOf(path);
  if (auto err = makeFolders(folder)) return {false, wrap(err, "could not create {}", folder)};

  TempFile temp;
  DWORD createError = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && createError == ERROR_FILE_EXISTS; ++attempt) {
    // Beside the file and spelled as its path is, separators included.
    const std::string candidate = path + "." + randomSuffix();
    // Not shared: nobody reads it before it is complete.
    temp.handle = ::CreateFileW(widen(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    createError = temp.handle == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    if (createError == ERROR_SUCCESS) temp.path = candidate;
  }
  if (createError != ERROR_SUCCESS) {
    return {false, wrap(systemError("create", path + ".*", createError), "could not write to {}", folder)};
  }

  Error err;
  for (std::string_view rest = bytes; !rest.empty() && !err;) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
    if (!::WriteFile(temp.handle, rest.data(), chunk, &written, nullptr)) {
      err = systemError("write", temp.path, ::GetLastError());
    }
    rest.remove_prefix(written);
  }
  // On disk before the move makes it the file.
  if (!err && !::FlushFileBuffers(temp.handle)) err = systemError("sync", temp.path, ::GetLastError());
  if (!::CloseHandle(temp.handle) && !err) err = systemError("close", temp.path, ::GetLastError());
  temp.handle = INVALID_HANDLE_VALUE;
  if (err) return {false, wrap(err, "could not write {}", path)};

  if (const DWORD moveError = moveOver(widen(temp.path), widen(path)); moveError != ERROR_SUCCESS) {
    return {false, wrap(newError("rename {} {}: {}", temp.path, path, errnoText(errnoFromWin32(moveError))),
                        "could not save {}", path)};
  }
  temp.moved = true;
  return {true, {}};
}

}  // namespace base
