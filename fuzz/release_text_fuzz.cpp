// What the update server says about a release: latest/VERSION goes through
// the version parser and the newer-than decision, the signature file through
// the signature decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apps/desktop/internal/updates/semver.h"
#include "apps/desktop/internal/updates/signature.h"

namespace {

using namespace desktop::updates;

void checkVersion(std::string_view text) {
  (void)IsNewer(text, "0.0.4");
  auto version = parseSemver(text);
  if (!version) {
    (void)version.error().message();
    if (IsNewer(text, "0.0.4")) std::abort();  // an unreadable offer is an error, never "newer"
    return;
  }
  // The ordering is a total order: equal to itself, antisymmetric.
  if (compare(*version, *version) != 0) std::abort();
  auto newer = IsNewer(text, text);
  if (!newer || *newer) std::abort();
  for (std::string_view other : {"0.0.4", "0.0.5-rc.1", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                                 "1.0.0-x.7.z.92", "18446744073709551615.0.0"}) {
    auto b = parseSemver(other);
    if (!b) std::abort();
    if (compare(*version, *b) != -compare(*b, *version)) std::abort();
  }
}

void checkSignature(std::string_view text) {
  auto signature = DecodeSignature(text);
  if (!signature) {
    (void)signature.error().message();
    return;
  }
  if (signature->size() != kSignatureSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkVersion(text);
  checkSignature(text);
  return 0;
}
