/*
 * Hands paths to libarchive as the narrow strings they already are on POSIX systems.
 */
#include <archive.h>
#include <archive_entry.h>

#include "apps/desktop/updates/engine/archive_paths.h"

namespace desktop::selfupdate {

int openArchiveFile(archive* in, const std::filesystem::path& path, std::size_t blockSize) {
  return archive_read_open_filename(in, path.c_str(), blockSize);
}

void setEntryTarget(archive_entry* entry, const std::filesystem::path& target) {
  archive_entry_set_pathname(entry, target.c_str());
}

// Adds no refusal: a backslash or a colon is an ordinary character in names here.
std::string_view platformRefusal(std::string_view) { return {}; }

}  // namespace desktop::selfupdate
