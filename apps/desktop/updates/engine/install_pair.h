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
// main program: "fernhollow-window", with ".exe" on Windows.
extern const char* const kWindowProgram;

// kWindowProgram in the folder of `program`.
std::filesystem::path windowProgramBeside(const std::filesystem::path& program);

// ".<name>.previous" beside `file`: the copy a swap keeps until the new
// version has reported up.
std::filesystem::path previousOf(const std::filesystem::path& file);

// ".<name>.unconfirmed" beside `program`, holding a version: a swap that put
// that version's pair in place without starting it (the quit came from a
// signal) leaves it there and the previous copies beside the pair. The next
// start checks that pair (checkUnconfirmedPair in swap.h); until then the
// clean-up leaves the copies alone.
std::filesystem::path unconfirmedMarkOf(const std::filesystem::path& program);

// Whether `program` has a previous copy and holds other bytes than it: the
// swap that kept the copy has replaced the program.
bool replacedSinceKept(const std::filesystem::path& program);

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
// for the window program itself, for files of another user, or while the
// pair is unconfirmed.
PairRepair restoreInterruptedPair(const std::filesystem::path& program);

}  // namespace desktop::selfupdate
