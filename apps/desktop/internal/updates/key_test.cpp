/*
 * Generates keys with OpenSSL, writes them as PEM and checks what publicKeyFromPem returns or
 * refuses. The expected bytes come from OpenSSL's own DER encoder. The last test compares the key
 * linked into this binary with the public key file named by the build.
 */
#include "apps/desktop/internal/updates/key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace desktop::updates {
namespace {

std::string publicPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data hands out a pointer into the BIO's own memory, so the text is copied before
  // BIO_free.
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

std::vector<unsigned char> publicDer(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_PUBKEY allocates the buffer itself and leaves the caller to release
  // it with OPENSSL_free.
  const int n = i2d_PUBKEY(key, &der);
  std::vector<unsigned char> out(der, der + n);
  OPENSSL_free(der);
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;

TEST(PublicKeyFromPemTest, ReturnsTheDerOfAnEd25519Key) {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(key);
  // Text around the block, as a PEM file may carry, is ignored.
  auto der = publicKeyFromPem("comment line\n" + publicPem(key.get()) + "trailer\n");
  ASSERT_TRUE(der.has_value()) << der.error().message();
  // An Ed25519 SubjectPublicKeyInfo is a 12-byte prefix followed by the 32-byte key.
  EXPECT_EQ(der->size(), 44u);
  EXPECT_EQ(*der, publicDer(key.get()));
}

struct Refused {
  std::string pem;
  std::string message;
};

// Takes ownership of the key: it is freed once its PEM text is stored, so a table row can pass a
// freshly generated key directly.
Refused withKey(EVP_PKEY* key, std::string message) {
  Refused r{publicPem(key), std::move(message)};
  EVP_PKEY_free(key);
  return r;
}

class RefusedKeyTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedKeyTest, FailsWithItsMessage) {
  auto der = publicKeyFromPem(GetParam().pem);
  ASSERT_FALSE(der.has_value());
  EXPECT_EQ(der.error().message(), GetParam().message);
}

// The first three rows hold no complete PEM block and share one message. The fourth has a
// well-formed block whose content is not a key. The generated keys parse correctly and fail only
// on their type; X25519 also encodes to 44 bytes, so a length check alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedKeyTest,
    ::testing::Values(Refused{"", "no release signing key is pinned in this build"},
                      Refused{"not a pem file\n", "no release signing key is pinned in this build"},
                      Refused{"-----BEGIN PUBLIC KEY-----\nno end line\n",
                              "no release signing key is pinned in this build"},
                      Refused{"-----BEGIN PUBLIC KEY-----\nAAECAwQF\n-----END PUBLIC KEY-----\n",
                              "release signing key: not a SubjectPublicKeyInfo: wrong tag"},
                      withKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                              "release signing key is EC, want ed25519"),
                      withKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"),
                              "release signing key is ED448, want ed25519"),
                      withKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"),
                              "release signing key is X25519, want ed25519")));

TEST(PinnedPublicKeyTest, TheTestBuildPinsTheThrowawayKeyMadeByTheReleaseTool) {
  std::ifstream in(FH_TEST_RELEASE_PUBLIC_KEY);
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened leaves the stream empty, so this stops the test before it
  // compares against nothing.
  ASSERT_FALSE(text.str().empty());
  EXPECT_EQ(pinnedPublicKeyPem(), text.str());
  auto der = PinnedPublicKey();
  ASSERT_TRUE(der.has_value()) << der.error().message();
  // The file text goes through the same parser, so equal bytes mean that PinnedPublicKey applies
  // no different decoding.
  EXPECT_EQ(der.value(), publicKeyFromPem(text.str()).value());
}

}  // namespace
}  // namespace desktop::updates
