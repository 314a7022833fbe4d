/*
 * Lists the folder of the given path and unlinks the old temporary files in it. The listing, the
 * stat and the unlink share one directory descriptor, so they act on the folder first opened even
 * if its path is renamed meanwhile. An entry's name is tested before it is examined further.
 */
#include "pkg/base/leftover_temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "pkg/base/temp_file_name.h"

namespace base {

int removeLeftoverTempFiles(const std::string& path, std::chrono::seconds minAge) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return 0;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);

  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* dir = ::fdopendir(dirFd);
  // The stream takes over the descriptor only on success, so this branch still has to close it.
  if (dir == nullptr) {
    ::close(dirFd);
    return 0;
  }
  const time_t cutoff = ::time(nullptr) - static_cast<time_t>(minAge.count());
  const uid_t me = ::geteuid();
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!isTempFileName(entry->d_name, name)) continue;
    struct stat st {};
    // Not following links: a link of that name is not one of ours.
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A file changed exactly at the cutoff stays: at clock 1000 with minAge 60, 939 goes and 940
    // stays.
    if (!S_ISREG(st.st_mode) || st.st_uid != me || st.st_mtime >= cutoff) continue;
    if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);  // closes dirFd too
  return removed;
}

}  // namespace base
