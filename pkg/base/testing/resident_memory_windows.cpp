#include "pkg/base/testing/resident_memory.h"

#include <windows.h>
#include <psapi.h>

namespace base::testing {

long residentKiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.WorkingSetSize / 1024);
}

}  // namespace base::testing
