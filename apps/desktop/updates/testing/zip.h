// Writes small zip archives for update tests, including entries no honest
// archive holds ("../x", absolute paths, links).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace desktop::updates::testing {

struct ZipEntry {
  enum class Kind { File, Folder, Symlink };
  std::string path;
  std::string content;  // a file's bytes, or a link's target
  mode_t mode = 0644;
  Kind kind = Kind::File;
};

// Writes the entries, uncompressed, in order. Throws std::runtime_error on failure.
void writeZip(const std::filesystem::path& out, const std::vector<ZipEntry>& entries);

}  // namespace desktop::updates::testing
