// A FIFO (named pipe) at a path, for tests of readers that must never wait on
// one; per platform (fifo_unix.cpp, fifo_windows.cpp).
#pragma once

#include <filesystem>
#include <string>

namespace base::testing {

// Empty where FIFOs can be made, else why not.
std::string fifosUnavailable();
// Makes a FIFO at `path`; false when that failed.
bool makeFifo(const std::filesystem::path& path);
// Opens and closes the FIFO's writing end, which frees a reader waiting on it.
void releaseFifoReader(const std::filesystem::path& path);

}  // namespace base::testing
