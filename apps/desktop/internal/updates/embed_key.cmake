# Writes a C++ source that defines desktop::updates::pinnedPublicKeyPem() with
# the text of a PEM public key file, and PinnedPublicKey() over it.
#   cmake -DPEM=<file or empty> -DOUT=<source to write> -P embed_key.cmake
# An empty PEM pins no key. A file holding a private key is refused, so a
# private key never ends up inside the program.
if(PEM)
  if(NOT EXISTS "${PEM}")
    message(FATAL_ERROR "release public key ${PEM} does not exist")
  endif()
  file(READ "${PEM}" text)
  if(text MATCHES "PRIVATE KEY")
    message(FATAL_ERROR "${PEM} holds a private key; the build takes the public key only")
  endif()
  if(text MATCHES "\\)pem\"")
    message(FATAL_ERROR "${PEM} is not a PEM file")
  endif()
else()
  set(text "")
endif()
set(source "// Generated from ${PEM} by embed_key.cmake; do not edit.
#include \"apps/desktop/internal/updates/key.h\"

namespace desktop::updates {

std::string_view pinnedPublicKeyPem() {
  return R\"pem(${text})pem\";
}

base::Result<std::vector<unsigned char>> PinnedPublicKey() { return publicKeyFromPem(pinnedPublicKeyPem()); }

}  // namespace desktop::updates
")
file(WRITE "${OUT}.tmp" "${source}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
