/*
 * Checks VerificationKey with freshly made keys: first that one good signature passes while
 * altered variants fail, then that unusable key bytes give the expected error text. The digest is
 * computed here separately from the signing helper, so the passing case also shows that both sides
 * agree on what is signed.
 */
#include "apps/desktop/updates/engine/signature_check.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>

#include "apps/desktop/updates/testing/signing_key.h"

namespace desktop::selfupdate {
namespace {

using updates::testing::SigningKey;

std::array<unsigned char, 32> digestOf(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &n, EVP_sha256(), nullptr);
  return digest;
}

TEST(VerificationKeyTest, AcceptsOnlyTheSignatureOfThisKeyOverThisDigest) {
  SigningKey key;
  SigningKey other;
  auto verifier = VerificationKey::fromDer(key.publicDer());
  ASSERT_TRUE(verifier.has_value()) << verifier.error().message();
  const auto digest = digestOf("archive bytes");
  const auto good = key.signDigestOf("archive bytes");
  EXPECT_TRUE(verifier->verify(digest, good));

  auto flipped = good;
  // Changes one bit and keeps the length, while the shortened copy has 63 of the 64 bytes; wrong
  // content and wrong length are thus tested apart.
  flipped[10] ^= 0x01;
  const auto shortened = std::vector<unsigned char>(good.begin(), good.end() - 1);
  EXPECT_FALSE(verifier->verify(digest, flipped));
  EXPECT_FALSE(verifier->verify(digest, shortened));
  EXPECT_FALSE(verifier->verify(digestOf("other bytes"), good));
  EXPECT_FALSE(verifier->verify(digest, other.signDigestOf("archive bytes")));
}

// Takes ownership of `key` and frees it, so a newly generated key can be passed in directly.
// i2d_PUBKEY allocates the buffer because `der` starts out null, hence the OPENSSL_free.
std::vector<unsigned char> derOf(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  std::vector<unsigned char> out(der, der + n);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return out;
}

TEST(VerificationKeyTest, RefusesWhatIsNotAnEd25519SubjectPublicKeyInfo) {
  const std::string notDer = "the update verification key is not a DER SubjectPublicKeyInfo";
  // The key itself still parses; only the extra byte after it makes fromDer refuse it.
  auto withTrailer = SigningKey().publicDer();
  withTrailer.push_back(0);
  // The P-256 key is valid SubjectPublicKeyInfo, so it passes the parsing check and reaches the
  // key type check, which has its own message.
  const std::vector<std::pair<std::vector<unsigned char>, std::string>> cases = {
      {{}, notDer},
      {{0x30, 0x03, 0x01, 0x02, 0x03}, notDer},
      {withTrailer, notDer},
      {derOf(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")),
       "the update verification key is not an Ed25519 key"},
  };
  for (const auto& [der, message] : cases) {
    auto verifier = VerificationKey::fromDer(der);
    // Has to stop the test on failure, since the next line reads an error that exists only when
    // parsing was refused.
    ASSERT_FALSE(verifier.has_value());
    EXPECT_EQ(verifier.error().message(), message);
  }
}

}  // namespace
}  // namespace desktop::selfupdate
