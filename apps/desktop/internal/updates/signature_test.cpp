/*
 * Checks the decoder against text made by OpenSSL's encoder, so the two directions do not share
 * code. The accepted case compares each byte, while the refused ones compare whole messages, which
 * fixes both the wrapping text and the reported offset.
 */
#include "apps/desktop/internal/updates/signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace desktop::updates {
namespace {

// Standard Base64 with padding of `size` bytes valued 0, 1, 2, ...
std::string encodedBytes(std::size_t size) {
  std::string raw;
  for (std::size_t i = 0; i < size; ++i) raw.push_back(static_cast<char>(i));
  // Each started group of three bytes takes four characters, and EVP_EncodeBlock also writes a
  // closing NUL, hence the extra byte. For 64 bytes that is 4 * 22 + 1 = 89.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()),
                                static_cast<int>(raw.size()));
  // The returned length leaves out the NUL; keeping it would put an illegal character in the text.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(DecodeSignatureTest, DecodesSixtyFourBytesWithSpaceAround) {
  for (const std::string& text : {encodedBytes(64), " \t" + encodedBytes(64) + "\r\n\n"}) {
    auto signature = DecodeSignature(text);
    ASSERT_TRUE(signature.has_value()) << signature.error().message();
    ASSERT_EQ(signature->size(), 64u);
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ((*signature)[i], i);
  }
}

struct SignatureRefused {
  std::string text;
  std::string message;
};

class RefusedSignatureTest : public ::testing::TestWithParam<SignatureRefused> {};

TEST_P(RefusedSignatureTest, FailsWithItsMessage) {
  auto signature = DecodeSignature(GetParam().text);
  ASSERT_FALSE(signature.has_value());
  EXPECT_EQ(signature.error().message(), GetParam().message);
}

// Sizes 63 and 65 sit on either side of the limit. In "AA=A" the pad at 2 is accepted and the
// symbol after it is refused at 3; "A===" fails at 1 because one symbol cannot make a byte;
// "AAA=AAAA" fails at 4, where a new group starts after padding.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedSignatureTest,
    ::testing::Values(
        SignatureRefused{"", "signature is empty"}, SignatureRefused{" \n\t ", "signature is empty"},
        SignatureRefused{encodedBytes(63), "signature is 63 bytes, want 64"},
        SignatureRefused{encodedBytes(65), "signature is 65 bytes, want 64"},
        SignatureRefused{encodedBytes(0) + "AAAA", "signature is 3 bytes, want 64"},
        SignatureRefused{"AAA*", "signature is not base64: illegal base64 data at input byte 3"},
        SignatureRefused{"AAA", "signature is not base64: illegal base64 data at input byte 3"},
        SignatureRefused{"AA=A", "signature is not base64: illegal base64 data at input byte 3"},
        SignatureRefused{"A===", "signature is not base64: illegal base64 data at input byte 1"},
        SignatureRefused{"AAA=AAAA", "signature is not base64: illegal base64 data at input byte 4"},
        SignatureRefused{"AA AA", "signature is not base64: illegal base64 data at input byte 2"},
        SignatureRefused{"AA-_", "signature is not base64: illegal base64 data at input byte 2"}));

TEST(DecodeBase64Test, SkipsLineBreaksInside) {
  // Without the breaks this is "QUJDRA==": the first group is split by them and still gives "ABC",
  // the padded one gives "D".
  auto bytes = decodeBase64("QU\r\nJD\nRA==");
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "ABCD");
}

}  // namespace
}  // namespace desktop::updates
