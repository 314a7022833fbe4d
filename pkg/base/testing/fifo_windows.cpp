/*
 * Reports FIFOs as unavailable with a reason; making one fails and releasing a reader does
 * nothing.
 */
#include "pkg/base/testing/fifo.h"

namespace base::testing {

std::string fifosUnavailable() {
  return "Windows file systems have no FIFOs (named pipes live apart, under \\\\.\\pipe\\)";
}

bool makeFifo(const std::filesystem::path&) { return false; }

void releaseFifoReader(const std::filesystem::path&) {}

}  // namespace base::testing
