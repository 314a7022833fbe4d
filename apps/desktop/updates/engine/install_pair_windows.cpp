// The pair's repair on Windows. A swap renames the installed files aside
// (".<name>.previous") rather than linking them, so a copy beside a program
// is never the program itself; the swap's mutex says whether one is at work.
#include <array>
#include <fstream>

#include "apps/desktop/updates/engine/install_pair.h"
#include "apps/desktop/updates/engine/process_windows.h"
#include "apps/desktop/updates/engine/swap_lock_windows.h"

namespace desktop::selfupdate {
namespace {

// Whether two files hold the same bytes.
bool sameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  const auto sizeA = std::filesystem::file_size(a, ec);
  if (ec) return false;
  const auto sizeB = std::filesystem::file_size(b, ec);
  if (ec || sizeA != sizeB) return false;
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  std::array<char, 64 * 1024> x;
  std::array<char, 64 * 1024> y;
  while (fa && fb) {
    fa.read(x.data(), x.size());
    fb.read(y.data(), y.size());
    if (fa.gcount() != fb.gcount()) return false;
    if (!std::equal(x.begin(), x.begin() + fa.gcount(), y.begin())) return false;
  }
  return fa.eof() && fb.eof();
}

}  // namespace

bool replacedSinceKept(const std::filesystem::path& program) {
  const std::filesystem::path kept = previousOf(program);
  return isRegularFile(kept) && !sameContent(kept, program);
}

PairRepair restoreInterruptedPair(const std::filesystem::path& program) {
  if (program.filename() == kWindowProgram) return PairRepair::None;
  const std::filesystem::path window = windowProgramBeside(program);
  const std::filesystem::path keptWindow = previousOf(window);
  if (!isRegularFile(keptWindow) || swapLockHeld(program)) return PairRepair::None;
  if (replacedSinceKept(program)) {
    // Both were replaced: the copy is only a leftover. It stays while the
    // previous window program still runs from it.
    if (!::DeleteFileW(keptWindow.c_str())) return PairRepair::None;
    return PairRepair::RemovedCopy;
  }
  // The program is the old one: its window program goes back beside it.
  if (!::MoveFileExW(keptWindow.c_str(), window.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return PairRepair::None;
  }
  return PairRepair::RestoredWindowProgram;
}

}  // namespace desktop::selfupdate
