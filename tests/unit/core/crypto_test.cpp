/*
 * Checks the hashing, HMAC, random-byte, Base64, Base32 and constant-time comparison helpers
 * against standard test vectors and edge cases. The digest test ties the raw byte results to their
 * hex forms through hexEncode. Each codec test runs every vector through both the encoder and the
 * decoder, so both are held to the same table. The malformed-input tests show the decoders return
 * a failure instead of a partial result.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

// sha1 and sha256 return raw bytes, 20 of them for SHA-1, while the Hex variants return lowercase
// hex; hexEncode of the raw digest must equal the Hex form.
TEST(Digest, KnownVectors) {
  EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha1("abc").size(), 20u);
  EXPECT_EQ(hexEncode(sha256("abc")), sha256Hex("abc"));
}

TEST(Hmac, RfcVectors) {
  struct Case {
    HashAlg alg;
    std::string key, data, want;
  };
  // key0b is 20 bytes of 0x0b, and keyAa is 131 bytes of 0xaa. The 131-byte key exceeds the
  // 64-byte SHA-256 block, so it exercises hashing the key first, and the final case covers an
  // empty key with empty data.
  const std::string key0b(20, '\x0b');
  const std::string keyAa(131, '\xaa');
  const Case cases[] = {
      // RFC 2202
      {HashAlg::SHA1, key0b, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {HashAlg::SHA1, "Jefe", "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      // RFC 4231, cases 1, 2 and 6
      {HashAlg::SHA256, key0b, "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {HashAlg::SHA384, key0b, "Hi There",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59c"
       "faea9ea9076ede7f4af152e8b2fa9cb6"},
      {HashAlg::SHA512, key0b, "Hi There",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
       "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {HashAlg::SHA256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {HashAlg::SHA256, keyAa, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {HashAlg::SHA256, "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  // The expected hex is streamed on failure to identify the case that broke.
  for (const auto& c : cases) EXPECT_EQ(hexEncode(hmac(c.alg, c.key, c.data)), c.want) << c.want;
}

// Two 32-byte draws are expected to differ, and a length of 0 succeeds with an empty result rather
// than failing.
TEST(RandomBytes, LengthAndVariety) {
  auto a = randomBytes(32);
  auto b = randomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  auto none = randomBytes(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string data, std, url;
  };
  // Each row gives the padded standard form and the URL form, which uses - and _ in place of + and
  // / and drops the padding. The last row's bytes encode to exactly the characters that differ
  // between the two alphabets.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.data), c.std);
    EXPECT_EQ(base64UrlEncode(c.data), c.url);
    EXPECT_EQ(base64Decode(c.std), c.data) << c.std;
    EXPECT_EQ(base64UrlDecode(c.url), c.data) << c.url;
  }
}

TEST(Base64, RejectsMalformed) {
  // The standard decoder rejects missing, extra or misplaced '=', whitespace and the URL alphabet.
  // The URL decoder below rejects padding, the standard alphabet, a single leftover character and
  // stray punctuation or spaces.
  for (std::string bad : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v\n", "Zm 9", "Zm-_", "=Zg=", "Zg=a"})
    EXPECT_FALSE(base64Decode(bad)) << bad;
  for (std::string bad : {"Zg==", "Z", "Zm9vY", "Zm+/", "Zm9v.", "Zm9v "})
    EXPECT_FALSE(base64UrlDecode(bad)) << bad;
}

TEST(Base32, Rfc4648Vectors) {
  struct Case {
    std::string data, padded, raw;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "MY======", "MY"},
      {"fo", "MZXQ====", "MZXQ"},
      {"foo", "MZXW6===", "MZXW6"},
      {"foob", "MZXW6YQ=", "MZXW6YQ"},
      {"fooba", "MZXW6YTB", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI======", "MZXW6YTBOI"},
  };
  // The flag to base32Encode selects padding to a multiple of eight, and base32Decode accepts both
  // the padded and unpadded forms.
  for (const auto& c : cases) {
    EXPECT_EQ(base32Encode(c.data, true), c.padded);
    EXPECT_EQ(base32Encode(c.data, false), c.raw);
    EXPECT_EQ(base32Decode(c.padded), c.data) << c.padded;
    EXPECT_EQ(base32Decode(c.raw), c.data) << c.raw;
  }
  auto key = std::string("12345678901234567890");
  // The 20-byte key is four whole 5-byte groups, so it encodes to 32 characters with no padding
  // needed.
  EXPECT_EQ(base32Encode(key, false), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
}

TEST(Base32, RejectsMalformed) {
  // Refused here are lowercase letters, partial padding, impossible lengths of 1, 3 or 6 symbols,
  // digits outside the alphabet, padding inside the data and data after the padding.
  for (std::string bad : {"my", "MY=", "MY=====", "M", "MZX", "MZXW6Y", "MY======A", "M1",
                          "MZ=XW6==", "MY======MY======"})
    EXPECT_FALSE(base32Decode(bad)) << bad;
}

TEST(ConstantTimeEqual, Cases) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("secret", "secret"));
  EXPECT_FALSE(constantTimeEqual("secret", "secreT"));
  // Inputs of different lengths compare unequal, including an empty string against a non-empty
  // one.
  EXPECT_FALSE(constantTimeEqual("secret", "secret2"));
  EXPECT_FALSE(constantTimeEqual("", "x"));
}

}  // namespace
}  // namespace lumora
