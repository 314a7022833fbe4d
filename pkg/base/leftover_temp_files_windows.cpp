#include <chrono>
#include <filesystem>

#include "pkg/base/leftover_temp_files.h"
#include "pkg/base/temp_file_name.h"
#include "pkg/base/utf16.h"

namespace base {

namespace fs = std::filesystem;

int removeLeftoverTempFiles(const std::string& path, std::chrono::seconds minAge) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return 0;
  const fs::path folder = widen(path.substr(0, slash + 1));
  const std::string name = path.substr(slash + 1);

  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return 0;
  const auto cutoff = fs::file_time_type::clock::now() - minAge;
  int removed = 0;
  // The folders these files live in are the user's own (under %AppData%),
  // which Windows does not share with other users: no owner check as on Linux.
  for (const fs::directory_entry& entry : entries) {
    if (!isTempFileName(narrow(entry.path().filename().wstring()), name)) continue;
    // Not following links: a link of that name is not one of ours.
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    const auto changed = entry.last_write_time(error);
    if (error || changed >= cutoff) continue;
    if (fs::remove(entry.path(), error)) ++removed;
  }
  return removed;
}

}  // namespace base
