/*
 * Exercises HS256 token signing and verification. A signed token must verify only under its own
 * key and only before its exp claim. It must also accept a published test vector, and each
 * structurally broken token must be reported with the "token is malformed: " prefix.
 */
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/jwt.h"

namespace lumora {
namespace {

TEST(Jwt, SignedPayloadVerifiesUnderTheSameKeyOnly) {
  const std::string token = signJwtHS256(R"({"exp":2000,"x":"y"})", "key");
  // Pins the encoded header segment, so any change to the header's field order or spacing changes
  // every token byte for byte.
  EXPECT_EQ(token.substr(0, token.find('.')), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
  auto p = verifyJwt(token, "key", 1999);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ((*p)["x"], "y");
  EXPECT_FALSE(verifyJwt(token, "kez", 1999));
  // Expiry is exclusive: exp 2000 is still valid at 1999 but is reported as expired at exactly
  // 2000.
  EXPECT_EQ(verifyJwt(token, "key", 2000).error().text(), "token is expired");
}

TEST(Jwt, RfcExampleSignatureMatches) {
  // RFC 7515 appendix A.1 (HS256 under its example key).
  const std::string key = *base64UrlDecode(
      "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
  const std::string token =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVl"
      "fQ."
      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  // The two instants differ by one second and straddle the token's expiry, the same exclusive
  // boundary as above.
  EXPECT_TRUE(verifyJwt(token, key, 1300819379));
  EXPECT_FALSE(verifyJwt(token, key, 1300819380));
}

TEST(Jwt, MalformedSegments) {
  // This is a genuine HMAC that matches none of the tested inputs, so every case would also fail
  // its signature check; the malformed error must still be the one reported.
  const std::string sig = "." + base64UrlEncode(hmac(HashAlg::SHA256, "k", "x"));
  for (const std::string& t :
       {std::string("..."), std::string("a.b.c"), base64UrlEncode("[]") + ".e30" + sig,
        base64UrlEncode(R"({"alg":"HS256"})") + "=.e30" + sig}) {
    auto r = verifyJwt(t, "k", 0);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().text().rfind("token is malformed: ", 0), 0u) << r.error().text();
  }
  // A payload that is not an object, correctly signed.
  std::string input = base64UrlEncode(R"({"alg":"HS256"})") + "." + base64UrlEncode("42");
  // The signature is right here, so the payload type is still checked after the signature passes.
  auto r = verifyJwt(input + "." + base64UrlEncode(hmac(HashAlg::SHA256, "k", input)), "k", 0);
  EXPECT_EQ(r.error().text(), "token is malformed: payload is not a JSON object");
}

}  // namespace
}  // namespace lumora
