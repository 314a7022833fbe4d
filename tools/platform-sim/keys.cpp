/*
 * Makes random access keys and hands them to clients through two YAML files. generate builds each
 * key from randomText, and writeCliFiles turns a store into both texts. writeFile writes each text
 * beside its target and renames it into place, so a reader finds the old file or the new one, not
 * half of one.
 */
#include "tools/platform-sim/keys.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platformsim {
namespace {

// The alphabet must hold 1 to 256 letters: none would divide by zero, and more would make the
// limit 0 and loop forever. With 10 letters the limit is 250 and bytes 250 to 255 are drawn again;
// the 32 and 64 letters used below divide 256, so no byte is rejected.
std::string randomText(std::size_t length, std::string_view alphabet) {
  std::string out;
  out.reserve(length);
  unsigned char byte = 0;
  while (out.size() < length) {
    RAND_bytes(&byte, 1);
    // Rejection sampling keeps every letter equally likely.
    const unsigned limit = 256 - (256 % alphabet.size());
    if (byte < limit) out.push_back(alphabet[byte % alphabet.size()]);
  }
  return out;
}

base::Error writeFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  const std::filesystem::path tmp = path.string() + ".tmp";
  // The umask can cut this mode, and a leftover .tmp file keeps its old one, so fchmod sets it
  // once more.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return base::newError("could not write {}: {}", path.string(), std::strerror(errno));
  ::fchmod(fd, mode);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return base::newError("could not write {}: {}", path.string(), std::strerror(e));
    }
    // A write may take fewer bytes than asked; the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return base::newError("could not write {}: {}", path.string(), ec.message());
  return {};
}

}  // namespace

KeyStore KeyStore::generate() {
  constexpr std::string_view upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  constexpr std::string_view secretLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<AccessKey> keys;
  for (auto [profile, region] : {std::pair{"default", "us-east-2"}, std::pair{"work", "ljnyc"}}) {
    keys.push_back(AccessKey{profile, region, "FHSIM" + randomText(15, upper), randomText(40, secretLetters)});
  }
  return KeyStore(std::move(keys));
}

const AccessKey* KeyStore::find(std::string_view keyId) const {
  for (const AccessKey& key : keys_) {
    // The pointer leads into the store and must not outlive it.
    if (key.keyId == keyId) return &key;
  }
  return nullptr;
}

base::Error writeCliFiles(const KeyStore& keys, const std::filesystem::path& dir) {
  std::string credentials = "# Written by platform-sim: keys of its demo account, valid while it runs.\nprofiles:\n";
  std::string settings = "# Written by platform-sim.\nprofiles:\n";
  for (const AccessKey& key : keys.keys()) {
    // Values are inserted without escaping, which works for generated keys because their letters
    // include no quote or backslash.
    credentials += "  " + key.profile + ":\n    current:\n      accessKeyID: \"" + key.keyId +
                   "\"\n      secretAccessKey: \"" + key.secret + "\"\n";
    settings += "  " + key.profile + ":\n    region: " + key.region + "\n";
  }
  if (base::Error err = writeFile(dir / "credentials.yml", credentials, 0600)) return err;
  return writeFile(dir / "settings.yml", settings, 0644);
}

}  // namespace platformsim
