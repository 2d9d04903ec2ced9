// Sign-in and second-factor challenge tokens: the claims they carry and how
// they map onto JSON Web Tokens.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/request.h"

namespace lumora {

inline constexpr std::chrono::seconds jwtTTL{86400};
inline constexpr std::chrono::seconds challenge2FATTL{300};

inline constexpr std::string_view kSignInSubject = "lumora";
inline constexpr std::string_view kChallengeSubject = "lumora-2fa-challenge";

// Claims for a token signed now: exp = now + ttl, iat = now.
Claims makeClaims(int64_t userID, std::string_view role, std::string_view subject,
                  std::chrono::seconds ttl, int64_t now);

// The payload {"uid","role","sub","exp","iat"} in that order, signed with HS256.
std::string encodeClaimsToken(const Claims& claims, std::string_view key);

// A valid, unexpired token's claims (of any subject); the error names the reason.
Result<Claims> decodeClaimsToken(std::string_view token, std::string_view key, int64_t now);

}  // namespace lumora
