// What the engine asks of the files of a program: whether a staged one may
// run, whether the installed one can be replaced, and which process this is.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "pkg/base/error.h"

namespace desktop::selfupdate {

// A program of the archive must be a regular file that can run: on Linux
// with its owner's execute bit, on Windows any regular file (Windows runs a
// file by its name).
base::Error checkProgram(const std::filesystem::path& files, const char* name);

// Refuses, before anything is downloaded, an executable that an update could
// not replace: one that is gone or is not a regular file.
base::Error checkReplaceable(const std::filesystem::path& executable);

// This process's id, as the swap process waits for it.
pid_t currentProcessId();

}  // namespace desktop::selfupdate
