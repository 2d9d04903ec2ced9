/*
 * Tests the HMAC-signed claims tokens: the exact header and payload the encoder writes, the expiry
 * boundary, and the server's sign-in and two-factor challenge tokens. The free-standing encode and
 * decode pair takes the current time as an argument, so those cases use fixed clock values. The
 * Tokens cases go through the ServerTest fixture's server and its configured secret, and they use
 * the wall clock. Forged tokens let each rejection reason be reached on its own, because forge
 * signs any header it is given with whatever key and hash it is told.
 */
#include <gtest/gtest.h>

#include "api/jwt.h"
#include "core/crypto.h"
#include "core/jwt.h"
#include "server_fixture.h"

namespace lumora {
namespace {

// A token with any header and payload, signed with the given algorithm.
std::string forge(std::string_view header, std::string_view payload, std::string_view key,
                  HashAlg alg) {
  // The signed input is the two encoded segments joined by a dot. The header and the hash are
  // chosen separately, so a header can name one algorithm while the signature uses another.
  std::string input = base64UrlEncode(header) + "." + base64UrlEncode(payload);
  return input + "." + base64UrlEncode(hmac(alg, key, input));
}

std::string payloadFor(std::string_view sub, int64_t exp) {
  return R"({"uid":7,"role":"user","sub":")" + std::string(sub) + R"(","exp":)" +
         std::to_string(exp) + R"(,"iat":1})";
}

TEST(ClaimsToken, WritesTheHeaderAndPayloadInOrder) {
  // jwtTTL is one day here: issued at 1700000000, the expiry read back is 1700086400.
  Claims c = makeClaims(7, "admin", kSignInSubject, jwtTTL, 1700000000);
  const std::string token = encodeClaimsToken(c, "k");
  auto first = token.find('.');
  auto second = token.find('.', first + 1);
  EXPECT_EQ(base64UrlDecode(token.substr(0, first)), R"({"alg":"HS256","typ":"JWT"})");
  EXPECT_EQ(base64UrlDecode(token.substr(first + 1, second - first - 1)),
            R"({"uid":7,"role":"admin","sub":"lumora","exp":1700086400,"iat":1700000000})");
  // Segments are unpadded base64url, so no '=' appears anywhere in the token.
  EXPECT_EQ(token.find('='), std::string::npos);
  // 32 bytes is the size of an HMAC-SHA256 digest, which matches the HS256 header.
  EXPECT_EQ(base64UrlDecode(token.substr(second + 1))->size(), 32u);

  auto back = decodeClaimsToken(token, "k", 1700000000);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->UserID, 7);
  EXPECT_EQ(back->Role, "admin");
  EXPECT_EQ(back->Subject, "lumora");
  EXPECT_EQ(back->ExpiresAt, 1700086400);
  EXPECT_EQ(back->IssuedAt, 1700000000);
}

TEST(ClaimsToken, ExpiryHasNoLeeway) {
  const std::string token = encodeClaimsToken(makeClaims(1, "user", "lumora", jwtTTL, 1000), "k");
  // Valid one second before exp (1000 + 86399) and rejected at exp itself: a token counts as
  // expired once now reaches exp.
  EXPECT_TRUE(decodeClaimsToken(token, "k", 1000 + 86399));
  EXPECT_FALSE(decodeClaimsToken(token, "k", 1000 + 86400));
}

class Tokens : public ServerTest {};

TEST_F(Tokens, SignInAndChallengeTokensAreKeptApart) {
  auto signIn = srv().parseJWT(srv().signJWT(5, "admin", jwtTTL));
  ASSERT_TRUE(signIn) << signIn.error().text();
  EXPECT_EQ(signIn->UserID, 5);
  EXPECT_EQ(signIn->Role, "admin");
  EXPECT_EQ(signIn->ExpiresAt - signIn->IssuedAt, 86400);

  const std::string challenge = srv().signChallenge2FAJWT(5, "user");
  // The error is about the claims, not the signature, so the signature checks out and only the
  // subject keeps parseJWT from accepting a challenge token.
  auto asSignIn = srv().parseJWT(challenge);
  ASSERT_FALSE(asSignIn);
  EXPECT_EQ(asSignIn.error().text(), "invalid claims");
  auto c = srv().parseChallenge2FAJWT(challenge);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Subject, "lumora-2fa-challenge");
  // Challenge tokens live 300 seconds, against 86400 for a sign-in token.
  EXPECT_EQ(c->ExpiresAt - c->IssuedAt, 300);

  EXPECT_EQ(srv().parseChallenge2FAJWT(srv().signJWT(5, "user", jwtTTL)).error().text(),
            "not a 2fa challenge token");
  // Malformed and expired tokens collapse into one message; only a well-formed token with the
  // wrong subject gets its own.
  EXPECT_EQ(srv().parseChallenge2FAJWT("garbage").error().text(), "invalid challenge token");
  EXPECT_EQ(
      srv().parseChallenge2FAJWT(srv().signJWT(5, "user", std::chrono::seconds(-1))).error().text(),
      "invalid challenge token");
}

TEST_F(Tokens, VerificationRules) {
  const int64_t later = std::time(nullptr) + 600;
  const std::string key = cfg_.JWTSecret;
  const std::string payload = payloadFor("lumora", later);
  // HS384 and HS512 are accepted alongside HS256, and typ may be absent.
  EXPECT_TRUE(
      srv().parseJWT(forge(R"({"alg":"HS512","typ":"JWT"})", payload, key, HashAlg::SHA512)));
  EXPECT_TRUE(srv().parseJWT(forge(R"({"alg":"HS384"})", payload, key, HashAlg::SHA384)));

  // alg is matched exactly: none, RS256, a lower-cased name and a missing alg all fail the same
  // way. The none token carries an empty signature yet still reports the method, so the method
  // check comes before the signature check. The subject must equal lumora case for case. A payload
  // with no exp gets its own reason rather than being treated as never expiring.
  struct Case {
    std::string token;
    std::string reason;
  } cases[] = {
      {base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + base64UrlEncode(payload) + ".",
       "unexpected signing method"},
      {forge(R"({"alg":"RS256"})", payload, key, HashAlg::SHA256), "unexpected signing method"},
      {forge(R"({"alg":"hs256"})", payload, key, HashAlg::SHA256), "unexpected signing method"},
      {forge(R"({"typ":"JWT"})", payload, key, HashAlg::SHA256), "unexpected signing method"},
      // The header says HS512 but the signature is HS256's.
      {forge(R"({"alg":"HS512"})", payload, key, HashAlg::SHA256), "token signature is invalid"},
      {forge(R"({"alg":"HS256"})", payload, "other key", HashAlg::SHA256),
       "token signature is invalid"},
      {forge(R"({"alg":"HS256"})", payloadFor("lumora", 1000), key, HashAlg::SHA256),
       "token is expired"},
      {forge(R"({"alg":"HS256"})", R"({"uid":7,"sub":"lumora"})", key, HashAlg::SHA256),
       "token has no expiry"},
      {forge(R"({"alg":"HS256"})", payloadFor("Lumora", later), key, HashAlg::SHA256),
       "invalid claims"},
      {"a.b", "token is malformed: token contains an invalid number of segments"},
      {"a.b.c.d", "token is malformed: token contains an invalid number of segments"},
  };
  // Each case must fail with exactly its own reason; printing the token shows which case broke.
  for (const auto& c : cases) {
    auto r = srv().parseJWT(c.token);
    ASSERT_FALSE(r) << c.token;
    EXPECT_EQ(r.error().text(), c.reason) << c.token;
  }

  // A padded or otherwise altered signature segment fails.
  std::string good = srv().signJWT(1, "user", jwtTTL);
  // A trailing '=' makes the signature padded base64, which is rejected rather than stripped.
  EXPECT_FALSE(srv().parseJWT(good + "="));
  char& sigStart = good[good.rfind('.') + 1];
  // Swapping between A and B guarantees the character changes. It alters the top bits of the
  // signature's first byte, so the HMAC no longer matches.
  sigStart = sigStart == 'A' ? 'B' : 'A';
  EXPECT_FALSE(srv().parseJWT(good));
}

TEST_F(Tokens, WrongTypesInThePayloadAreMalformed) {
  const int64_t later = std::time(nullptr) + 600;
  // A uid given as a JSON string instead of a number is a decode error under the malformed prefix,
  // not a claims error.
  auto r = srv().parseJWT(forge(R"({"alg":"HS256"})",
                                R"({"uid":"7","sub":"lumora","exp":)" + std::to_string(later) + "}",
                                cfg_.JWTSecret, HashAlg::SHA256));
  ASSERT_FALSE(r);
  // rfind from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(r.error().text().rfind("token is malformed: ", 0), 0u) << r.error().text();
  // A fractional expiry is a valid NumericDate.
  EXPECT_TRUE(srv().parseJWT(forge(
      R"({"alg":"HS256"})", R"({"uid":7,"sub":"lumora","exp":)" + std::to_string(later) + ".5}",
      cfg_.JWTSecret, HashAlg::SHA256)));
}

}  // namespace
}  // namespace lumora
