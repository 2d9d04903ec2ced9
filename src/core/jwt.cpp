/*
 * Signs and verifies compact JWTs with HMAC. Signing always uses the fixed HS256 header and the
 * payload bytes as given. Verification splits the token on its dots and picks the hash from the
 * header's "alg". It checks the signature over the first two segments, and only then decodes the
 * payload and tests its "exp" against now.
 */
#include "core/jwt.h"

#include <cmath>
#include <optional>

#include "core/crypto.h"
#include "core/json_reader.h"

namespace lumora {
namespace {

constexpr std::string_view kHS256Header = R"({"alg":"HS256","typ":"JWT"})";

// Only these three exact names map to a hash; a missing, non-string or other alg gives nullopt,
// and the token is refused.
std::optional<HashAlg> hmacAlgorithm(const nlohmann::json& header) {
  auto alg = header.find("alg");
  if (alg == header.end() || !alg->is_string()) return std::nullopt;
  const auto& name = alg->get_ref<const std::string&>();
  if (name == "HS256") return HashAlg::SHA256;
  if (name == "HS384") return HashAlg::SHA384;
  if (name == "HS512") return HashAlg::SHA512;
  return std::nullopt;
}

// A segment's JSON object; the segment's bytes are the whole value.
Result<nlohmann::json> decodeSegmentObject(std::string_view segment, std::string_view what) {
  auto bytes = base64UrlDecode(segment);
  if (!bytes) return fail("token is malformed: " + std::string(what) + " is not base64url");
  auto value = parseFirstJsonValue(*bytes);
  if (!value || !value->is_object())
    return fail("token is malformed: " + std::string(what) + " is not a JSON object");
  return value;
}

}  // namespace

std::string signJwtHS256(std::string_view payloadJson, std::string_view key) {
  std::string signingInput = base64UrlEncode(kHS256Header);
  signingInput.push_back('.');
  signingInput.append(base64UrlEncode(payloadJson));
  // The signature covers header.payload, so it is computed before the second dot is appended.
  std::string sig = base64UrlEncode(hmac(HashAlg::SHA256, key, signingInput));
  signingInput.push_back('.');
  signingInput.append(sig);
  return signingInput;
}

Result<nlohmann::json> verifyJwt(std::string_view token, std::string_view key, int64_t now) {
  auto dot1 = token.find('.');
  // With no first dot, dot2 stays npos and the token is refused as malformed.
  auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  // A third dot means four or more segments. Example: "a.b.c" gives dot1 1, dot2 3 and signing
  // input "a.b".
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
    return fail("token is malformed: token contains an invalid number of segments");
  const std::string_view signingInput = token.substr(0, dot2);

  auto header = decodeSegmentObject(token.substr(0, dot1), "header");
  if (!header) return fail(header.error());
  auto alg = hmacAlgorithm(*header);
  if (!alg) return fail(ErrJwtSigningMethod);

  auto sig = base64UrlDecode(token.substr(dot2 + 1));
  if (!sig) return fail("token is malformed: signature is not base64url");
  if (!constantTimeEqual(hmac(*alg, key, signingInput), *sig))
    return fail("token signature is invalid");

  auto payload = decodeSegmentObject(token.substr(dot1 + 1, dot2 - dot1 - 1), "payload");
  if (!payload) return fail(payload.error());
  auto exp = payload->find("exp");
  if (exp == payload->end() || !exp->is_number()) return fail("token has no expiry");
  // exp is compared by its own JSON type and must be strictly above now, so exp 1000 with now 1000
  // is expired. For an unsigned exp a negative now counts as live, since the cast would make it
  // huge.
  bool live = exp->is_number_float() ? static_cast<double>(now) < exp->get<double>()
              : exp->is_number_unsigned()
                  ? static_cast<uint64_t>(now) < exp->get<uint64_t>() || now < 0
                  : now < exp->get<int64_t>();
  if (!live) return fail("token is expired");
  return payload;
}

}  // namespace lumora
