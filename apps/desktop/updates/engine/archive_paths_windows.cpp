#include <archive.h>
#include <archive_entry.h>

#include "apps/desktop/updates/engine/archive_paths.h"

namespace desktop::selfupdate {

int openArchiveFile(archive* in, const std::filesystem::path& path, std::size_t blockSize) {
  return archive_read_open_filename_w(in, path.c_str(), blockSize);
}

void setEntryTarget(archive_entry* entry, const std::filesystem::path& target) {
  archive_entry_copy_pathname_w(entry, target.c_str());
}

std::string_view platformRefusal(std::string_view path) {
  // The zip reader has turned backslashes into slashes already; one that is
  // left would be a separator to Windows all the same.
  if (path.find('\\') != std::string_view::npos) return "has a backslash in its path";
  // "C:..." names a drive, whatever follows.
  if (path.size() >= 2 && path[1] == ':') return "has an absolute path";
  // "name:stream" writes an alternate data stream of another file.
  if (path.find(':') != std::string_view::npos) return "has a stream in its path";
  return {};
}

}  // namespace desktop::selfupdate
