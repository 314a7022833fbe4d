/*
 * Describes one file from its status and a trial open, filling a FileCheck step by step and
 * returning early at the first failure, so the fields set so far still hold. The JSON form leaves
 * out empty optional texts.
 */
#include "apps/desktop/internal/prefs/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>

#include <fmt/format.h>

#include "pkg/base/env.h"
#include "pkg/base/errno_text.h"
#include "pkg/base/time.h"

namespace desktop::prefs {

nlohmann::ordered_json FileCheck::toJSON() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!Template.empty()) out["template"] = Template;
  out["path"] = Path;
  out["exists"] = Exists;
  out["readable"] = Readable;
  if (!Problem.empty()) out["problem"] = Problem;
  out["size"] = Size;
  if (!ModifiedAt.empty()) out["modifiedAt"] = ModifiedAt;
  return out;
}

void to_json(nlohmann::ordered_json& out, const FileCheck& check) { out = check.toJSON(); }

FileCheck check(std::string_view pathTemplate) {
  // The unexpanded template is kept beside the path, so a reader can see which variable led there.
  return checkPath(base::expandEnv(pathTemplate), pathTemplate);
}

FileCheck checkPath(std::string_view path, std::string_view pathTemplate) {
  FileCheck out;
  out.Path = path;
  out.Template = pathTemplate;

  struct stat st {};
  if (::stat(out.Path.c_str(), &st) != 0) {
    const int err = errno;
    // Only ENOENT counts as plain absence. A parent that is a regular file gives ENOTDIR, which is
    // reported while Exists stays false.
    if (err != ENOENT) out.Problem = fmt::format("stat {}: {}", out.Path, base::errnoText(err));
    return out;
  }
  out.Exists = true;
  out.Size = static_cast<std::int64_t>(st.st_size);
  // Passing only tv_sec drops the nanoseconds, which keeps the stamp to whole seconds.
  out.ModifiedAt = base::Time::fromUnix(st.st_mtim.tv_sec).inLocal().toRFC3339();

  // Non-blocking, so a named pipe in the file's place cannot hold the
  // report up; nothing is read either way.
  const int fd = ::open(out.Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.Problem = fmt::format("open {}: {}", out.Path, base::errnoText(errno));
    return out;
  }
  ::close(fd);
  out.Readable = true;
  return out;
}

}  // namespace desktop::prefs
