/*
 * Fingerprints a file from a single stat call without reading its content; the default path is
 * expanded on every call, so a changed HOME takes effect at once.
 */
#include "apps/desktop/internal/profileclient/credentials_stamp.h"

#include <sys/stat.h>

#include <cstdint>

#include <fmt/format.h>

#include "pkg/base/env.h"
#include "pkg/clients/plinth-sdk/configurator/credentials_file.h"

namespace desktop::profileclient {

std::string credentialsStampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // Widened to 64 bits before multiplying: 1700000000 seconds become 1.7e18 nanoseconds, within
  // the signed range of about 9.2e18.
  const std::int64_t nanos =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return fmt::format("{}@{}", static_cast<std::int64_t>(st.st_size), nanos);
}

std::string CredentialsStamp() {
  return credentialsStampOf(base::expandEnv(plinth::configurator::kDefaultCredentialsFilePath));
}

}  // namespace desktop::profileclient
