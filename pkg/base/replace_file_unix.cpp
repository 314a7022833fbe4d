#include "pkg/base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/base/errno_text.h"


namespace base {

namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Error systemError(std::string_view op, const std::string& what, int err) {
  return newError("{} {}: {}", op, what, errnoText(err));
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with bits 0755 (less the umask) for every folder it makes.
Error makeFolders(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : systemError("mkdir", dir, ENOTDIR);
  }
  if (const std::string parent = folderOf(dir); parent != dir) {
    if (auto err = makeFolders(parent)) return err;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    const int err = errno;
    if (err == EEXIST && isDirectory(dir)) return {};
    return systemError("mkdir", dir, err);
  }
  return {};
}

Error writeAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", name, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Removes the temporary name on every way out but a successful rename,
// after which the name is gone already.
struct TempName {
  std::string path;
  bool renamed = false;
  ~TempName() {
    if (!renamed) ::unlink(path.c_str());
  }
};

}  // namespace

ReplaceOutcome replaceFile(const std::string& path, std::string_view bytes) {
  const std::string folder = folderOf(path);
  if (auto err = makeFolders(folder)) return {false, wrap(err, "could not create {}", folder)};

  const std::string name = path.substr(path.find_last_of('/') + 1);
  std::string pattern = folder + "/" + name + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return {false, wrap(systemError("create", folder + "/" + name + ".*", errno), "could not write to {}", folder)};
  }
  TempName temp{pattern};

  Error err = writeAll(fd, bytes, temp.path);
  // The content must be on stable storage before the rename makes it the
  // file; otherwise a power cut can leave an empty file under the old name.
  if (!err && ::fsync(fd) != 0) err = systemError("sync", temp.path, errno);
  if (::close(fd) != 0 && !err) err = systemError("close", temp.path, errno);
  if (err) return {false, wrap(err, "could not write {}", path)};

  if (::rename(temp.path.c_str(), path.c_str()) != 0) {
    return {false, wrap(newError("rename {} {}: {}", temp.path, path, errnoText(errno)),
                              "could not save {}", path)};
  }
  temp.renamed = true;

  // The rename lives in the folder's own data; flush it too. A file system
  // that cannot flush folders at all says EINVAL, and there is nothing more
  // to do there.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return {true, systemError("open", folder, errno)};
  Error syncErr;
  if (::fsync(dirFd) != 0 && errno != EINVAL) syncErr = systemError("sync", folder, errno);
  ::close(dirFd);
  return {true, syncErr};
}

}  // namespace base
