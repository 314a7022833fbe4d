#include "apps/desktop/internal/updates/location.h"

namespace desktop::updates {

// The Windows build is never a package manager's copy: it is the archive the
// download server publishes, unpacked where the user chose.
bool packageManaged() { return false; }

base::Error CheckLocation() { return {}; }

}  // namespace desktop::updates
