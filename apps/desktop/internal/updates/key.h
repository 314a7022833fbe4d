// The release signing key built into the program.
#pragma once

#include <string_view>
#include <vector>

#include "pkg/base/result.h"

namespace desktop::updates {

// The built-in release public key as DER SubjectPublicKeyInfo bytes (44 bytes
// for Ed25519), the form the update engine verifies with. Fails with "no
// release signing key is pinned in this build", "release signing key: %w"
// (the PEM block is not a SubjectPublicKeyInfo) or "release signing key is
// %T, want ed25519" (%T: the key type's name, such as RSA or EC).
base::Result<std::vector<unsigned char>> PinnedPublicKey();

// PinnedPublicKey's checks on any PEM text: the first PEM block's content
// when it is an Ed25519 SubjectPublicKeyInfo.
base::Result<std::vector<unsigned char>> publicKeyFromPem(std::string_view pemText);

// The PEM text built into this program, empty when none was pinned.
//
// This and PinnedPublicKey are defined by the key library the executable
// links: fh::desktop_release_key (the FH_UPDATE_PUBLIC_KEY build setting) or
// fh::desktop_release_key_testing (a throwaway pair made in the build tree
// for tests).
std::string_view pinnedPublicKeyPem();

}  // namespace desktop::updates
