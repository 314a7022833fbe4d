/*
 * Makes FIFOs with mkfifo and frees a reader blocked on one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/base/testing/fifo.h"

namespace base::testing {

std::string fifosUnavailable() { return {}; }

bool makeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

void releaseFifoReader(const std::filesystem::path& path) {
  // With O_NONBLOCK this open fails at once when nobody is reading, instead of waiting for a
  // reader.
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
}

}  // namespace base::testing
