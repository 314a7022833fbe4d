// A private scratch folder for fuzz targets that must go through files.
#pragma once

#include <filesystem>
#include <string_view>

namespace fuzzing {

// A fresh folder below $TMPDIR (or /tmp), made on first use and removed when
// the process exits normally. Aborts when it cannot be made: a target
// without its folder would test nothing.
const std::filesystem::path& tempDir();

// Writes bytes to `path`, replacing it; aborts on failure.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace fuzzing
