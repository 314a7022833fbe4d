#include "pkg/base/testing/resident_memory.h"

#include <fstream>
#include <string>

namespace base::testing {

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace base::testing
