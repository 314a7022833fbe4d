/*
 * Answers the same questions for Windows, where AppData alone decides the configuration folder.
 * Some rows cannot be made here, so their helpers return false and a matching function says why. A
 * row that uses the drive's root first asks driveRootUnavailable, which probes by making and
 * removing the folder, and then calls claimDriveRoot, whose result deletes what the test left
 * there.
 */
#include <windows.h>

#include <algorithm>

#include "apps/desktop/internal/prefs/testing/platform_facts.h"
#include "pkg/base/env.h"

namespace desktop::prefs::testing {

Variables configFolderVariables(const std::filesystem::path& home) {
  return {{"AppData", configFolderUnder(home).string()}};
}

std::filesystem::path configFolderUnder(const std::filesystem::path& home) { return home / "AppData" / "Roaming"; }

std::string configFolderVariable() { return "AppData"; }

Variables noConfigFolder(bool emptyValues) {
  return {{"AppData", emptyValues ? std::optional<std::string>("") : std::nullopt}};
}

std::string noConfigFolderMessage() { return "%AppData% is not defined"; }

Variables relativeConfigFolder() { return {{"AppData", "."}}; }

std::filesystem::path relativeFernhollowFolder() { return "Fernhollow"; }

std::string relativeConfigFolderMessage() { return "%AppData% is not an absolute path"; }

std::string systemHome() { return base::env::get("USERPROFILE"); }

std::string otherSpelling(const std::string& home) {
  std::string out = home;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out + "/./";
}

std::string buildOS() { return "windows"; }

std::string programFileName(std::string_view name) { return std::string(name) + ".exe"; }

bool setModifiedTime(const std::filesystem::path& path, std::int64_t seconds) {
  // FILETIME: 100 ns ticks since 1601-01-01.
  const auto ticks = static_cast<std::uint64_t>((seconds + 11'644'473'600) * 10'000'000);
  // Second 0 of 1970 becomes 116444736000000000 ticks, stored as low half 0xD53E8000 and high half
  // 0x019DB1DE.
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // Backup semantics let the call open folders too, and the reparse flag opens a link itself
  // rather than its target.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The null argument leaves the creation time as it was.
  const bool set = ::SetFileTime(file, nullptr, &time, &time) != 0;
  ::CloseHandle(file);
  return set;
}

std::string socketFilesUnavailable() { return "Wine has no Unix socket files (AF_UNIX) on Windows file systems"; }

bool makeSocketFile(const std::filesystem::path&) { return false; }

std::string exclusiveHoldUnavailable() { return {}; }

// The deleter closes the handle with the last copy, so the caller must keep the result for as long
// as the hold should last; null means the file could not be opened.
std::shared_ptr<void> holdExclusively(const std::filesystem::path& path) {
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::shared_ptr<void>(file, [](void* handle) { ::CloseHandle(handle); });
}

std::string statusErrorsUnavailable() {
  return "Windows reads a path below a regular file as absent (ERROR_PATH_NOT_FOUND), not as a status error";
}

std::string otherOwnersUnavailable() {
  return "on Windows leftovers are chosen by name and age alone: AppData is the user's own, so owners are not checked";
}

bool giveToAnotherOwner(const std::filesystem::path&) { return false; }

namespace {
const std::filesystem::path kDriveRoot = L"C:\\";
}  // namespace

std::string driveRootUnavailable() {
  // Wine's own extension: ntdll exports wine_get_version.
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    return "Wine reads a path that starts with \"/\" as a Unix path (from the Linux root), not from the current "
           "drive's root as Windows does";
  }
  std::error_code error;
  // A lookup that fails counts as present, so a folder in doubt is left alone.
  if (std::filesystem::exists(kDriveRoot / ".fernhollow", error) || error) {
    return "C:\\.fernhollow is there already and is left alone";
  }
  // Making the folder shows whether the root can be written to; it is removed again so that the
  // row starts without it.
  if (!std::filesystem::create_directory(kDriveRoot / ".fernhollow", error)) {
    return "C:\\.fernhollow cannot be made: " + error.message();
  }
  std::filesystem::remove(kDriveRoot / ".fernhollow", error);
  return {};
}

// Makes no folder itself. Call it only after driveRootUnavailable gave "", because the deleter
// removes .fernhollow with all its content, whoever made it.
std::shared_ptr<void> claimDriveRoot(std::filesystem::path* root) {
  *root = kDriveRoot;
  // The int carries no data; it gives the pointer something non-null to own, so that the cleanup
  // hangs on its lifetime.
  return std::shared_ptr<void>(new int(0), [](int* p) {
    std::error_code ignored;
    std::filesystem::remove_all(kDriveRoot / ".fernhollow", ignored);
    delete p;
  });
}

// Windows' environment holds UTF-16: whatever a variable was given, it
// reads back as valid UTF-8.
std::string invalidEnvironmentTextUnavailable() {
  return "Windows' environment holds UTF-16 text, which always reads back as valid UTF-8";
}

std::string renameOntoFolderCause() { return "permission denied"; }

std::string permissionsUnavailable() {
  return "Windows keeps no permission bits, and Wine does not enforce access control lists";
}

}  // namespace desktop::prefs::testing
