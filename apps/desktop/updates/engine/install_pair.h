// The two programs an update replaces together: the main program, whatever
// its installed name, and the window program it starts from its own folder.
// An old window program may not match a new main program, so a swap keeps
// the previous copy of each beside it until the new pair is up, and renames
// the window program before the main program: up to the main program's
// rename, the old main program is what runs, and the window program's
// previous copy puts the old pair back.
#pragma once

#include <filesystem>

namespace desktop::selfupdate {

// The window program's name, in a release archive and beside the installed
// main program.
inline constexpr const char* kWindowProgram = "fernhollow-window";

// "<folder of program>/fernhollow-window".
std::filesystem::path windowProgramBeside(const std::filesystem::path& program);

// ".<name>.previous" beside `file`: the copy a swap keeps until the new
// version has reported up.
std::filesystem::path previousOf(const std::filesystem::path& file);

enum class PairRepair {
  None,                   // no swap was left half-way
  RemovedCopy,            // the pair was whole; the stale copy went
  RestoredWindowProgram,  // the previous window program is back beside the old main program
};

// Puts right what a swap that ended half-way (killed, or the machine went
// down) left beside `program`: a previous window program that no running
// swap holds. When the main program differs from its own previous copy, the
// swap had replaced both and the copy goes; otherwise the main program is
// the old one and the window program is put back to match it. Does nothing
// for the window program itself or for files of another user.
PairRepair restoreInterruptedPair(const std::filesystem::path& program);

}  // namespace desktop::selfupdate
