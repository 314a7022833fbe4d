// How much memory this process holds in physical memory, for tests that
// bound what a call may keep.
#pragma once

namespace base::testing {

// The resident size in KiB (Linux VmRSS, Windows' working set); -1 when
// the system does not say.
long residentKiB();

}  // namespace base::testing
