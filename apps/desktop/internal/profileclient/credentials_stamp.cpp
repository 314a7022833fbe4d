/*
 * Turns a file's size and modification time into one text that can be compared with an earlier
 * one; HOME is read afresh on each request.
 */
#include "apps/desktop/internal/profileclient/credentials_stamp.h"

#include <fmt/format.h>

#include "apps/desktop/internal/profileclient/file_stamp.h"
#include "pkg/base/env.h"
#include "pkg/clients/plinth-sdk/configurator/credentials_file.h"

namespace desktop::profileclient {

std::string credentialsStampOf(const std::string& path) {
  const auto stamp = examineFile(path);
  // Empty never equals a real stamp, as even an empty file gives "0@...".
  if (!stamp) return {};
  return fmt::format("{}@{}", stamp->size, stamp->modifiedNanos);
}

std::string CredentialsStamp() {
  return credentialsStampOf(base::expandEnv(plinth::configurator::kDefaultCredentialsFilePath));
}

}  // namespace desktop::profileclient
