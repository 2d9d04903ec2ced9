/*
 * Tests sign-in, sign-out, token reading and the guards of signed-in and admin routes through real
 * HTTP requests to a test server. Each test checks status codes, exact JSON bodies, Set-Cookie
 * headers and the audit_log rows each request leaves. The Auth fixture hashes one password for the
 * whole suite, and start builds a fresh server with two probe routes and two accounts before each
 * test, or again with other options. Tokens come either from the login response or straight from
 * signJWT, and auditRows waits for the server's background work before reading rows.
 */
#include <gtest/gtest.h>

#include "api/jwt.h"
#include "api/passwords.h"
#include "api/respond.h"
#include "core/crypto.h"
#include "test_server.h"

namespace lumora {
namespace {

// One password serves every account and every login here, matching the shared hash.
constexpr const char* kPassword = "correct horse";

// Optional fields mirror nullable audit_log columns, and nullopt stands for NULL.
struct AuditRow {
  std::optional<int64_t> userId;
  std::string action;
  std::optional<std::string> ip, userAgent, reason, refType;
};

class Auth : public ::testing::Test {
 protected:
  // bcrypt at the account cost is slow: one hash serves every test.
  static void SetUpTestSuite() {
    auto h = hashPassword(kPassword);
    ASSERT_TRUE(h) << h.error().text();
    hash_ = new std::string(*h);
  }
  static void TearDownTestSuite() {
    delete hash_;
    hash_ = nullptr;
  }

  void SetUp() override { start({}); }

  // Resets ts_ first so the previous server is gone before the new one starts. Both guarded routes
  // echo the token's uid, and both accounts use the suite's hash: ann as a plain user and boss as
  // admin.
  void start(TestServerOptions o) {
    ts_.reset();
    o.guardedRoutes = [](RouteGroup& signedIn, RouteGroup& admin) {
      auto whoami = [](Request& req, Response& res) {
        writeJSON(res, 200, JsonMap().set("uid", req.ctx.claims->UserID));
      };
      signedIn.add("GET", "/t/photos", whoami);
      admin.add("GET", "/t/admin", whoami);
    };
    ts_ = startTestServer(std::move(o));
    ASSERT_TRUE(ts_);
    ann_ = addTestUser(*ts_, {.email = "ann@example.com", .passwordHash = *hash_});
    boss_ =
        addTestUser(*ts_, {.email = "boss@example.com", .passwordHash = *hash_, .role = "admin"});
  }

  std::string url(const std::string& path) const { return ts_->baseUrl + path; }

  HttpReply post(const std::string& path, std::string body, std::vector<std::string> headers = {}) {
    return httpDo(HttpCall{"POST", url(path), std::move(body), std::move(headers)});
  }
  HttpReply get(const std::string& path, std::vector<std::string> headers = {}) {
    return httpGet(url(path), std::move(headers));
  }
  // Values go in unescaped, so they must hold no quote or backslash.
  static std::string loginBody(const std::string& email, const std::string& password) {
    return R"({"email":")" + email + R"(","password":")" + password + R"("})";
  }
  // Signs a token directly, so no login or audit row is involved and any role can be claimed.
  std::string tokenFor(int64_t uid, const std::string& role) {
    return ts_->server->signJWT(uid, role, jwtTTL);
  }

  std::vector<AuditRow> auditRows() {
    // Waits for background work to go idle first, since audit rows are written there.
    ts_->server->background().waitIdle();
    auto db = ts_->store->acquire();
    auto s = db.query(
        "SELECT user_id, action, ip_address, user_agent, reason, ref_type FROM audit_log "
        "ORDER BY id");
    std::vector<AuditRow> rows;
    EXPECT_TRUE(s);
    if (!s) return rows;
    // The loop ends on a step error as well as at the end of the rows.
    while (auto more = s->step()) {
      if (!*more) break;
      rows.push_back(
          {s->optI64(0), s->text(1), s->optText(2), s->optText(3), s->optText(4), s->optText(5)});
    }
    return rows;
  }
  std::optional<int64_t> lastLogin(int64_t uid) {
    // Dereferences the lookup, so the user must exist.
    return ts_->server->getUserByID(uid)->LastLoginAt;
  }

  static std::string* hash_;
  std::unique_ptr<TestServer> ts_;
  int64_t ann_ = 0, boss_ = 0;
};

std::string* Auth::hash_ = nullptr;

TEST_F(Auth, LoginWithSpacesAndOtherCaseSetsTheCookie) {
  {
    // The block ends the acquired handle's scope before the request is made; 123 marks the
    // previous sign-in so it can be told apart from the new stamp.
    auto db = ts_->store->acquire();
    ASSERT_TRUE(db.exec("UPDATE users SET last_login_at = 123 WHERE id = ?", ann_));
  }
  // Surrounding spaces and other case still match ann's email; X-Real-IP and User-Agent are what
  // the audit row records.
  auto r = post("/api/auth/login", loginBody("  ANN@Example.com ", kPassword),
                {"X-Real-IP: 198.51.100.7", "User-Agent: lumora-test/1"});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // rfind at position 0 checks for a prefix.
  EXPECT_EQ(r.body.rfind(
                "{\"user\":{\"id\":" + std::to_string(ann_) + ",\"email\":\"ann@example.com\",", 0),
            0u)
      << r.body;
  // The record as read before the stamp: the previous sign-in.
  EXPECT_NE(r.body.find("\"last_login_at\":123,"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("password"), std::string::npos);
  EXPECT_EQ(r.body.find("$2a$"), std::string::npos);
  EXPECT_GT(lastLogin(ann_).value_or(0), 123);

  auto cookies = r.headerValues("Set-Cookie");
  ASSERT_EQ(cookies.size(), 1u);
  const std::string& c = cookies[0];
  ASSERT_EQ(c.rfind("lumora_jwt=", 0), 0u);
  // 11 is the length of lumora_jwt=, and the token runs up to the first semicolon.
  const std::string token = c.substr(11, c.find(';') - 11);
  // Max-Age 86400 is 24 hours.
  EXPECT_EQ(c.substr(c.find(';')), "; Path=/; Max-Age=86400; HttpOnly; SameSite=Strict");
  auto claims = ts_->server->parseJWT(token);
  ASSERT_TRUE(claims) << claims.error().text();
  EXPECT_EQ(claims->UserID, ann_);
  EXPECT_EQ(claims->Role, "user");

  auto me = get("/api/me", {"Cookie: lumora_jwt=" + token});
  EXPECT_EQ(me.status, 200) << me.body;

  auto rows = auditRows();
  // The /api/me call adds no audit row, so the login's row is the only one.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "login");
  EXPECT_EQ(rows[0].userId, ann_);
  EXPECT_EQ(rows[0].ip, "198.51.100.7");
  EXPECT_EQ(rows[0].userAgent, "lumora-test/1");
  EXPECT_FALSE(rows[0].reason);
}

TEST_F(Auth, LoginFailures) {
  const int64_t gone =
      addTestUser(*ts_, {.email = "gone@example.com", .passwordHash = *hash_, .active = false});
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"", 400, "malformed JSON body"},
      {"{", 400, "malformed JSON body"},
      {R"({"email":5,"password":"x"})", 400, "malformed JSON body"},
      {"[1]", 400, "malformed JSON body"},
      {"null", 400, "email and password are required"},
      {R"({"email":"   ","password":"x"})", 400, "email and password are required"},
      {R"({"email":"ann@example.com","password":""})", 400, "email and password are required"},
      {loginBody(" Nobody@Example.com ", kPassword), 401, "invalid email or password"},
      {loginBody("gone@example.com", kPassword), 401, "invalid email or password"},
      {loginBody("ann@example.com", std::string(kPassword) + " "), 401,
       "invalid email or password"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case from its own address, so that the sign-in limiter stays out of the way.
    auto r = post("/api/auth/login", c.body, {"X-Real-IP: 192.0.2." + std::to_string(++n)});
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, "{\"error\":\"" + c.message + "\"}\n") << c.body;
    EXPECT_TRUE(r.headerValues("Set-Cookie").empty()) << c.body;
  }
  auto rows = auditRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].action, "login.fail");
  EXPECT_FALSE(rows[0].userId);
  EXPECT_FALSE(rows[0].refType);
  EXPECT_FALSE(rows[0].userAgent);  // the client sent none
  EXPECT_EQ(rows[0].reason, "no such email: Nobody@Example.com");
  EXPECT_EQ(rows[0].ip, "192.0.2.8");
  EXPECT_EQ(rows[1].userId, gone);
  EXPECT_EQ(rows[1].reason, "account inactive");
  EXPECT_EQ(rows[2].userId, ann_);
  EXPECT_EQ(rows[2].reason, "bad password");
  // No sign-in succeeded, so ann's last login stays unset.
  EXPECT_FALSE(lastLogin(ann_));
}

TEST_F(Auth, SecondFactorAccountsGetAChallengeInstead) {
  const int64_t tf =
      addTestUser(*ts_, {.email = "tf@example.com", .passwordHash = *hash_, .totpEnabled = true});
  // A TOTP-enabled account gets a challenge token and no cookie, and its last login is not
  // stamped.
  auto r = post("/api/auth/login", loginBody("tf@example.com", kPassword));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.headerValues("Set-Cookie").empty());
  EXPECT_FALSE(lastLogin(tf));
  const std::string prefix = "{\"challenge_token\":\"";
  ASSERT_EQ(r.body.rfind(prefix, 0), 0u) << r.body;
  // The challenge runs from after the prefix to the next quote.
  const std::string challenge =
      r.body.substr(prefix.size(), r.body.find('"', prefix.size()) - prefix.size());
  EXPECT_EQ(r.body.substr(prefix.size() + challenge.size()), "\",\"requires_2fa\":true}\n");
  auto c = ts_->server->parseChallenge2FAJWT(challenge);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->UserID, tf);

  // The challenge token is refused where a session token is expected.
  auto me = get("/api/me", {bearer(challenge)});
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.body, "{\"error\":\"invalid token: invalid claims\"}\n");

  auto rows = auditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "login.2fa.challenge");
  EXPECT_EQ(rows[0].userId, tf);
}

TEST_F(Auth, WhereTheTokenIsRead) {
  const std::string good = tokenFor(ann_, "user");
  const std::string key = ts_->cfg.JWTSecret;
  // Builds a token by hand: the base64url header and claims are joined by a dot, then signed with
  // an HMAC of that text under the server's secret with the given hash.
  auto forged = [&](std::string_view header, HashAlg alg) {
    std::string input = base64UrlEncode(header) + "." +
                        base64UrlEncode(R"({"uid":)" + std::to_string(ann_) +
                                        R"(,"role":"user","sub":"lumora","exp":)" +
                                        std::to_string(std::time(nullptr) + 600) + "}");
    return input + "." + base64UrlEncode(hmac(alg, key, input));
  };
  // An empty cookie falls back to the Authorization header, and a non-empty cookie wins over that
  // header even when the cookie is bad. The scheme must be Bearer in that exact case, and HS512 is
  // accepted. An alg of none is refused even though its signature is a valid HMAC, and a negative
  // TTL yields an expired token.
  struct Case {
    std::vector<std::string> headers;
    int status;
    std::string error;  // "" for 200
  } cases[] = {
      {{bearer(good)}, 200, ""},
      {{"Cookie: lumora_jwt=", bearer(good)}, 200, ""},
      {{"Cookie: lumora_jwt=" + good, "Authorization: Bearer nonsense"}, 200, ""},
      {{"Cookie: lumora_jwt=nonsense", bearer(good)},
       401,
       "invalid token: token is malformed: token contains an invalid number of segments"},
      {{"Authorization: bearer " + good}, 401, "missing or malformed token"},
      {{}, 401, "missing or malformed token"},
      {{bearer(forged(R"({"alg":"HS512","typ":"JWT"})", HashAlg::SHA512))}, 200, ""},
      {{bearer(forged(R"({"alg":"none","typ":"JWT"})", HashAlg::SHA256))},
       401,
       "invalid token: unexpected signing method"},
      {{bearer(ts_->server->signJWT(ann_, "user", std::chrono::seconds(-1)))},
       401,
       "invalid token: token is expired"},
  };
  for (const auto& c : cases) {
    auto r = get("/api/me", c.headers);
    // The failure message names the last header of the case.
    EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "" : c.headers.back());
    if (!c.error.empty()) {
      EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n");
    }
  }
}

TEST_F(Auth, LogoutClearsTheCookieAndAuditsOnlyAKnownCaller) {
  // A caller with no token is still answered 204 with the cookie cleared, but is not audited.
  auto anon = post("/api/auth/logout", "");
  EXPECT_EQ(anon.status, 204);
  EXPECT_EQ(anon.body, "");
  EXPECT_EQ(anon.headerValues("Set-Cookie"),
            std::vector<std::string>{"lumora_jwt=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"});
  EXPECT_TRUE(auditRows().empty());

  // With a valid cookie, the logout is audited under that user.
  auto known = post("/api/auth/logout", "", {"Cookie: lumora_jwt=" + tokenFor(ann_, "user")});
  EXPECT_EQ(known.status, 204);
  auto rows = auditRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "logout");
  EXPECT_EQ(rows[0].userId, ann_);
}

TEST_F(Auth, SecureCookiesWhenConfigured) {
  TestServerOptions o;
  // Restarts the server so that the cleared cookie carries Secure.
  o.cookieSecure = true;
  start(std::move(o));
  auto r = post("/api/auth/logout", "");
  EXPECT_EQ(r.headerValues("Set-Cookie"),
            std::vector<std::string>{
                "lumora_jwt=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Strict"});
}

TEST_F(Auth, MeAnswersTheAccountAsItIsNow) {
  const std::string token = tokenFor(ann_, "user");
  auto me = get("/api/me", {bearer(token)});
  ASSERT_EQ(me.status, 200);
  // The account is read when asked: last_login_at and the hash are left out, and deactivating the
  // account turns the same token's answer into 403.
  EXPECT_EQ(me.body.rfind("{\"user\":{\"id\":" + std::to_string(ann_) + ",", 0), 0u) << me.body;
  EXPECT_EQ(me.body.find("last_login_at"), std::string::npos);
  EXPECT_EQ(me.body.find("$2a$"), std::string::npos);

  ASSERT_TRUE(ts_->server->setUserActive(ann_, false));
  auto inactive = get("/api/me", {bearer(token)});
  EXPECT_EQ(inactive.status, 403);
  EXPECT_EQ(inactive.body, "{\"error\":\"account inactive\"}\n");

  // A token for an id with no row gets 401.
  auto gone = get("/api/me", {bearer(tokenFor(987654, "user"))});
  EXPECT_EQ(gone.status, 401);
  EXPECT_EQ(gone.body, "{\"error\":\"user no longer exists\"}\n");
}

TEST_F(Auth, GuardsOfSignedInAndAdminRoutes) {
  const std::string user = tokenFor(ann_, "user");
  const std::string admin = tokenFor(boss_, "admin");
  // The signed-in route echoes the token's uid.
  EXPECT_EQ(get("/t/photos", {bearer(user)}).body, "{\"uid\":" + std::to_string(ann_) + "}\n");
  EXPECT_EQ(get("/t/admin", {bearer(admin)}).status, 200);

  auto notAdmin = get("/t/admin", {bearer(user)});
  EXPECT_EQ(notAdmin.status, 403);
  EXPECT_EQ(notAdmin.body, "{\"error\":\"admin role required\"}\n");
  auto none = get("/t/admin");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, "{\"error\":\"missing or malformed token\"}\n");

  // The role is the token's, not the row's.
  EXPECT_EQ(get("/t/admin", {bearer(tokenFor(ann_, "admin"))}).status, 200);

  // A deactivated account's token stops working at once, on every guarded route.
  ASSERT_TRUE(ts_->server->setUserActive(ann_, false));
  auto stale = get("/t/photos", {bearer(user)});
  EXPECT_EQ(stale.status, 403);
  EXPECT_EQ(stale.body, "{\"error\":\"account inactive\"}\n");
}

TEST_F(Auth, SignInRowsPassTheTighterLimiter) {
  // Ten logouts from one address use up the limit of 10 that sign-in shares, so the login that
  // follows is refused with 429.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(post("/api/auth/logout", "").status, 204) << i;
  auto r = post("/api/auth/login", loginBody("ann@example.com", kPassword));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.header("X-RateLimit-Limit"), "10");
}

}  // namespace
}  // namespace lumora
