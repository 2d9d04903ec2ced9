/*
 * Authentication plumbing shared by the handlers. extractToken finds the token, looking at the
 * cookie first and then the Bearer header. requireJWT parses it, confirms the account still exists
 * and is active, and stores the claims on the request context before calling the next handler.
 * requireAdmin and requireClaims read those claims back. authCookieText builds the Set-Cookie
 * value that sign-in and sign-out both send.
 */
#include "api/auth.h"

#include "api/respond.h"
#include "api/server.h"
#include "api/users.h"

namespace lumora {

Result<std::string> extractToken(const Request& req) {
  // An empty cookie falls through to the header, so a cleared cookie does not hide a Bearer token.
  if (auto cookie = req.cookie(kAuthCookieName); cookie && !cookie->empty()) return *cookie;
  constexpr std::string_view kScheme = "Bearer ";
  // Case-sensitive prefix match: "bearer x", or a bare "Bearer" with no space, yields "no token".
  if (auto h = req.header("Authorization"); h && h->substr(0, kScheme.size()) == kScheme)
    return std::string(h->substr(kScheme.size()));
  return fail("no token");
}

std::optional<Claims> claimsFromCtx(const RequestContext& ctx) {
  return ctx.claims;
}

std::optional<Claims> requireClaims(const Request& req, Response& res) {
  auto claims = claimsFromCtx(req.ctx);
  if (!claims) writeError(res, 401, "no claims on context");
  return claims;
}

std::string authCookieText(std::string_view token, std::chrono::seconds ttl, bool secure) {
  std::string c(kAuthCookieName);
  c.append("=").append(token);
  // Max-Age is the ttl in whole seconds; a 24-hour ttl gives Max-Age=86400.
  c.append("; Path=/; Max-Age=").append(std::to_string(ttl.count()));
  c.append("; HttpOnly");
  if (secure) c.append("; Secure");
  c.append("; SameSite=Strict");
  return c;
}

std::string Server::makeAuthCookie(std::string_view token, std::chrono::seconds ttl) const {
  return authCookieText(token, ttl, cfg_.CookieSecure);
}

void Server::requireJWT(Request& req, Response& res, const Handler& next) {
  auto token = extractToken(req);
  if (!token) return writeError(res, 401, "missing or malformed token");
  auto claims = parseJWT(*token);
  if (!claims) return writeError(res, 401, "invalid token: " + claims.error().text());
  // The token alone would outlive a deactivation: the account must still exist
  // and be active. The role stays the one the token was signed with.
  auto user = getUserByID(claims->UserID);
  // Only ErrUserNotFound means the account is gone and gets 401. Any other lookup error is
  // answered as a server fault with 500.
  if (!user && user.error().is(ErrUserNotFound))
    return writeError(res, 401, "user no longer exists");
  if (!user) return writeError(res, 500, "user lookup failed");
  if (!user->IsActive) return writeError(res, 403, "account inactive");
  // Claims are stored only after every check passes, so next sees claims only for an existing,
  // active user.
  req.ctx.claims = std::move(*claims);
  next(req, res);
}

void Server::requireAdmin(Request& req, Response& res, const Handler& next) {
  auto claims = claimsFromCtx(req.ctx);
  // Depends on requireJWT having run first. Missing claims, or any role other than exactly
  // "admin", get 403.
  if (!claims || claims->Role != "admin") return writeError(res, 403, "admin role required");
  next(req, res);
}

}  // namespace lumora
