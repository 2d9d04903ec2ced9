// JSON Web Tokens in compact form, signed with HMAC-SHA (RFC 7515, RFC 7519):
// signing with HS256, verification of HS256, HS384 and HS512.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora {

// A header naming anything but HS256, HS384 or HS512 ("none" included).
inline const Sentinel ErrJwtSigningMethod{"unexpected signing method"};

// base64url(header) "." base64url(payload) "." base64url(HMAC-SHA-256), without
// padding, where the header is {"alg":"HS256","typ":"JWT"} and payloadJson is
// written as given.
std::string signJwtHS256(std::string_view payloadJson, std::string_view key);

// Checks the token's form, its algorithm and its signature under key (compared in
// constant time), then that its payload is a JSON object whose "exp" is a number
// above now. Returns that payload.
Result<nlohmann::json> verifyJwt(std::string_view token, std::string_view key, int64_t now);

}  // namespace lumora
