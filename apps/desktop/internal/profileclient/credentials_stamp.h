// A fingerprint of the command-line tool's credentials file, so a refusal can
// tell whether the file was rewritten since a client was built.
#pragma once

#include <string>

namespace desktop::profileclient {

// "<size>@<mtime>" with the size in bytes and the modification time in
// nanoseconds since the Unix epoch (as fine as the file system keeps it: 100 ns
// on Windows), both decimal, of
// "$HOME/.fernhollow/credentials.yml" ($NAME and ${NAME} expanded from the
// environment, unset names empty). Empty text when the file cannot be
// examined (missing or any other error). Never fails; any thread.
std::string CredentialsStamp();

// The same for the file at `path`, taken as it is (no expansion).
std::string credentialsStampOf(const std::string& path);

}  // namespace desktop::profileclient
