// Sign-in, sign-out and the caller's own account.
#include <string>

#include "api/auth.h"
#include "api/handler_support.h"
#include "api/jwt.h"
#include "api/passwords.h"
#include "api/respond.h"
#include "api/server.h"
#include "api/users.h"
#include "core/text.h"

namespace lumora {
namespace {

// Handles sign-in, sign-out and the caller's own account. handleLogin decodes email and password
// and audits each failure with its reason. Unknown email, inactive account and bad password all
// get the same 401 text. On success it either completes sign-in (cookie, last-login stamp, audit,
// user JSON) or, when TOTP is enabled, returns a challenge token instead of a cookie. handleLogout
// audits only when the presented token still parses, but always clears the cookie. handleMe
// re-reads the caller's user row.
struct loginReq {
  std::string email;
  std::string password;
};

void writeUser(Response& res, User u) {
  // The password hash is cleared so it never appears in the response body. u is taken by value, so
  // the caller's copy is untouched.
  u.PasswordHash.clear();
  writeJSON(res, 200, JsonMap().set("user", u));
}

}  // namespace

void Server::completeLogin(Response& res, const Request& req, User u) {
  const std::string token = signJWT(u.ID, u.Role, jwtTTL);
  // The cookie's Max-Age equals the token lifetime, jwtTTL.
  res.addHeader("Set-Cookie", makeAuthCookie(token, jwtTTL));
  (void)updateLastLogin(u.ID);  // the sign-in stands without the stamp
  writeAudit(req, {.UserID = u.ID, .Action = "login"});
  writeUser(res, std::move(u));  // as read before the stamp: the previous sign-in
}

void Server::handleLogin(Request& req, Response& res) {
  loginReq in;
  if (!decodeBody(req, res, "malformed JSON body", [&](JsonFields& f) {
        f.read("email", in.email).read("password", in.password);
        return ok();
      }))
    return;
  // The email is trimmed of surrounding spaces before lookup and audit; the password is used
  // exactly as sent.
  const std::string email(trimSpace(in.email));
  if (email.empty() || in.password.empty())
    return writeError(res, 400, "email and password are required");

  auto u = getUserByEmail(email);
  // The response for an unknown email matches the inactive and bad-password cases; only the audit
  // reason tells them apart.
  if (!u && u.error().is(ErrUserNotFound)) {
    writeAudit(req, {.Action = "login.fail", .Reason = "no such email: " + email});
    return writeError(res, 401, "invalid email or password");
  }
  if (!u) return writeError(res, 500, "login lookup failed");
  if (!u->IsActive) {
    writeAudit(req, {.UserID = u->ID, .Action = "login.fail", .Reason = "account inactive"});
    return writeError(res, 401, "invalid email or password");
  }
  if (!checkPassword(u->PasswordHash, in.password)) {
    writeAudit(req, {.UserID = u->ID, .Action = "login.fail", .Reason = "bad password"});
    return writeError(res, 401, "invalid email or password");
  }
  // Without TOTP, the password alone completes sign-in.
  if (!u->TOTPEnabled) return completeLogin(res, req, std::move(*u));

  // With TOTP, no auth cookie is set here; the client gets only the challenge token and the
  // requires_2fa flag.
  const std::string challenge = signChallenge2FAJWT(u->ID, u->Role);
  writeAudit(req, {.UserID = u->ID, .Action = "login.2fa.challenge"});
  writeJSON(res, 200, JsonMap().set("challenge_token", challenge).set("requires_2fa", true));
}

void Server::handleLogout(Request& req, Response& res) {
  // Logout proceeds without a valid token. Only the audit row needs one that parses, and no
  // account check is made.
  if (auto token = extractToken(req)) {
    if (auto claims = parseJWT(*token))
      writeAudit(req, {.UserID = claims->UserID, .Action = "logout"});
  }
  // An empty value with Max-Age=0 makes the browser drop the sign-in cookie.
  res.addHeader("Set-Cookie", makeAuthCookie("", std::chrono::seconds(0)));
  res.writeHeader(204);
}

void Server::handleMe(Request& req, Response& res) {
  auto claims = requireClaims(req, res);
  if (!claims) return;
  auto u = getUserByID(claims->UserID);
  // A missing user maps to 401 and any other lookup error to 500.
  if (!u)
    return writeErrorFor(res, u.error(), {{ErrUserNotFound, 401, "user no longer exists"}}, 500,
                         "user lookup failed");
  if (!u->IsActive) return writeError(res, 403, "account inactive");
  writeUser(res, std::move(*u));
}

}  // namespace lumora
