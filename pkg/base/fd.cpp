/*
 * Closes the owned descriptor and then forgets it, which makes a repeated reset() harmless.
 */
#include "pkg/base/fd.h"

#include <unistd.h>

namespace base {

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace base
