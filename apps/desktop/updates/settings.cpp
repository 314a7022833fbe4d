/*
 * Fills in the update settings from the build and one environment variable, leaving platform and
 * check times at the struct's defaults.
 */
#include "apps/desktop/updates/settings.h"

#include <string>

#include "apps/desktop/internal/buildinfo/version.h"
#include "pkg/base/env.h"

#ifndef FH_UPDATE_BASE_URL
#error "FH_UPDATE_BASE_URL must name the build's download base URL"
#endif

namespace desktop::autoupdate {

UpdateSettings buildSettings() {
  UpdateSettings settings;
  settings.version = std::string(buildinfo::Version());
  const auto override = base::env::lookup("FERNHOLLOW_UPDATE_URL");
  // The emptiness test runs only after a successful lookup.
  settings.baseUrl = override && !override->empty() ? *override : FH_UPDATE_BASE_URL;
  return settings;
}

}  // namespace desktop::autoupdate
