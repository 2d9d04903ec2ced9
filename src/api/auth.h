// Where sign-in tokens travel (the cookie, the Bearer header) and how guarded
// handlers reach the caller's claims.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/request.h"
#include "http/response.h"

namespace lumora {

inline constexpr std::string_view kAuthCookieName = "lumora_jwt";

// The first "lumora_jwt" cookie when it is not empty, else the rest of an
// "Authorization" header that starts with exactly "Bearer "; otherwise "no token".
Result<std::string> extractToken(const Request& req);

// The claims requireJWT put on the request, or nothing.
std::optional<Claims> claimsFromCtx(const RequestContext& ctx);

// claimsFromCtx for a guarded handler: without claims, answers 401
// "no claims on context" and returns nothing.
std::optional<Claims> requireClaims(const Request& req, Response& res);

// The Set-Cookie value for the sign-in cookie; a zero lifetime (Max-Age=0) makes
// the browser drop it.
std::string authCookieText(std::string_view token, std::chrono::seconds ttl, bool secure);

}  // namespace lumora
