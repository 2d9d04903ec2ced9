/*
 * Builds, signs and reads the claims of sign-in tokens and second-factor challenge tokens.
 * makeClaims fixes the times, encodeClaimsToken serializes and signs the claims, and
 * decodeClaimsToken verifies a token and reads its fields back, accepting several NumericDate
 * forms. The Server methods supply the configured key and the current time. Each parse method
 * accepts only its own subject, so one kind of token cannot pass as the other.
 */
#include "api/jwt.h"

#include <cstdint>
#include <ctime>

#include "api/server.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/jwt.h"

namespace lumora {
namespace {

int64_t nowSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

// A NumericDate as whole seconds, clamped to the 64-bit range.
Result<int64_t> numericDate(const nlohmann::json& payload, const char* key) {
  auto it = payload.find(key);
  // An absent or null date reads as 0 rather than as an error.
  if (it == payload.end() || it->is_null()) return int64_t{0};
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    // For example, 2^64 - 1 exceeds INT64_MAX and becomes INT64_MAX.
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    // These bounds lie a little inside the int64 range, so the cast below stays defined; 1.9e9
    // becomes 1900000000 and 1.5 truncates to 1.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  // Strings, booleans, arrays and objects are refused.
  return fail(std::string("token is malformed: ") + key + " is not a number");
}

}  // namespace

Claims makeClaims(int64_t userID, std::string_view role, std::string_view subject,
                  std::chrono::seconds ttl, int64_t now) {
  Claims c;
  c.UserID = userID;
  c.Role = std::string(role);
  c.Subject = std::string(subject);
  // For example, now 1000 with a ttl of 86400 gives exp 87400.
  c.ExpiresAt = now + ttl.count();
  c.IssuedAt = now;
  return c;
}

std::string encodeClaimsToken(const Claims& c, std::string_view key) {
  JsonWriter w;
  w.beginObject()
      .field("uid", c.UserID)
      .field("role", c.Role)
      .field("sub", c.Subject)
      .field("exp", c.ExpiresAt)
      .field("iat", c.IssuedAt)
      .endObject();
  return signJwtHS256(w.str(), key);
}

Result<Claims> decodeClaimsToken(std::string_view token, std::string_view key, int64_t now) {
  auto payload = verifyJwt(token, key, now);
  if (!payload) return fail(payload.error());
  Claims c;
  // A non-numeric date fails here with its own message, before uid, role or sub are read.
  auto exp = numericDate(*payload, "exp");
  if (!exp) return fail(exp.error());
  auto iat = numericDate(*payload, "iat");
  if (!iat) return fail(iat.error());
  c.ExpiresAt = *exp;
  c.IssuedAt = *iat;
  JsonFields f(*payload);
  f.read("uid", c.UserID).read("role", c.Role).read("sub", c.Subject);
  // Any error JsonFields recorded for uid, role or sub fails the whole token under the malformed
  // prefix.
  if (auto st = f.status(); !st) return fail(wrap("token is malformed", st.error()));
  return c;
}

std::string Server::signJWT(int64_t userID, std::string_view role, std::chrono::seconds ttl) const {
  return encodeClaimsToken(makeClaims(userID, role, kSignInSubject, ttl, nowSeconds()),
                           cfg_.JWTSecret);
}

std::string Server::signChallenge2FAJWT(int64_t userID, std::string_view role) const {
  return encodeClaimsToken(
      makeClaims(userID, role, kChallengeSubject, challenge2FATTL, nowSeconds()), cfg_.JWTSecret);
}

Result<Claims> Server::parseJWT(std::string_view token) const {
  auto c = decodeClaimsToken(token, cfg_.JWTSecret, nowSeconds());
  if (!c) return c;
  // A valid challenge token is turned away here because of its subject.
  if (c->Subject != kSignInSubject) return fail("invalid claims");
  return c;
}

Result<Claims> Server::parseChallenge2FAJWT(std::string_view token) const {
  auto c = decodeClaimsToken(token, cfg_.JWTSecret, nowSeconds());
  // Every decode failure becomes one message here, unlike parseJWT, which passes the reason
  // through.
  if (!c) return fail("invalid challenge token");
  if (c->Subject != kChallengeSubject) return fail("not a 2fa challenge token");
  return c;
}

}  // namespace lumora
