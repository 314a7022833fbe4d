// Replacing a small file in one step, so that readers (and a crash at any
// moment, power cut included) see either the old content or the new one.
#pragma once

#include <string>
#include <string_view>

#include "pkg/base/error.h"

namespace base {

struct ReplaceOutcome {
  // The new content is in place under `path`: the save has happened, even
  // when `err` says the folder could not be flushed afterwards.
  bool replaced = false;
  Error err;
};

// Writes `bytes` to `path`: creates the folder with its parents (bits 0755),
// writes a new private (0600) temporary file "<name>.<random>" beside it,
// flushes it to stable storage, renames it over `path`, then flushes the
// folder so the rename itself survives a power cut. The temporary file never
// outlives the call. Errors:
//   "could not create <folder>: <cause>"    the folder could not be made
//   "could not write to <folder>: <cause>"  the temporary file could not be made
//   "could not write <path>: <cause>"       writing, flushing or closing it failed
//   "could not save <path>: <cause>"        the rename failed
// With `replaced` true, `err` is why the folder could not be opened or
// flushed after the rename ("open <folder>: <cause>", "sync <folder>: ...").
// On Windows, a rename that another program's handle on the file keeps out
// (open without sharing its deletion) is tried again for about a second.
// Callers serialise replacements of one path. Any thread (not the UI's: the
// retries wait).
ReplaceOutcome replaceFile(const std::string& path, std::string_view bytes);

}  // namespace base
