/*
 * Runs a real server in the test process for API tests. Each TestServer gets its own directory for
 * the database, photos and backups, and its migrations run with logging muted. It builds the
 * application server and an HTTP server on a port the OS picks, then records a base URL pointing
 * at it. httpDo is a libcurl client that collects the status, headers and body, and addTestUser
 * creates accounts through the server itself. The destructor tears everything down in the reverse
 * order it was built.
 */
#include "test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "http/request.h"

namespace lumora {

TestServer::~TestServer() {
  // The HTTP server is shut down first, with a 10-second deadline, then the application server is
  // dropped, and the store is closed last, so nothing still uses the store when it closes.
  if (http) (void)http->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  http.reset();
  server.reset();
  if (store) (void)store->Close();
}

std::unique_ptr<TestServer> startTestServer(TestServerOptions opts) {
  auto ts = std::make_unique<TestServer>();
  ts->cfg.JWTSecret = opts.jwtSecret;
  ts->cfg.PhotoRoot = ts->dir.file("photos");
  ts->cfg.BackupRoot = ts->dir.file("backups");
  ts->cfg.CookieSecure = opts.cookieSecure;
  ts->cfg.TrustedProxies = opts.trustedProxies;
  auto store = Store::Open(ts->dir.file("lumora.db"));
  EXPECT_TRUE(store) << store.error().text();
  if (!store) return nullptr;
  ts->store = std::move(*store);
  // The no-op sink is static, so it outlives the call. It mutes the migration lines, and the sink
  // is cleared right after Migrate.
  static LogSink quiet = [](std::string_view) {};
  setLogSink(quiet);
  auto migrated = ts->store->Migrate();
  setLogSink(nullptr);
  EXPECT_TRUE(migrated) << migrated.error().text();
  auto server = NewServer(*ts->store, ts->cfg);
  EXPECT_TRUE(server) << server.error().text();
  if (!server) return nullptr;
  ts->server = std::move(*server);
  HttpServerOptions h = opts.http;
  // Port "0" overrides any port in opts.http; the port actually chosen is read back for baseUrl.
  h.port = "0";
  ts->http =
      std::make_unique<HttpServer>(h, Router(*ts->server, opts.extraRoutes, opts.guardedRoutes));
  auto started = ts->http->start();
  EXPECT_TRUE(started) << started.error().text();
  ts->baseUrl = "http://127.0.0.1:" + std::to_string(ts->http->port());
  return ts;
}

// Creates the user through createUser, using the email as display name and the default quota.
// Returns 0 on failure. TOTP is then enabled with a direct UPDATE.
int64_t addTestUser(TestServer& ts, const TestUser& u) {
  User row;
  row.Email = u.email;
  row.PasswordHash = u.passwordHash;
  row.DisplayName = u.email;
  row.Role = u.role;
  row.IsActive = u.active;
  row.StorageQuotaBytes = kDefaultStorageQuotaBytes;
  auto id = ts.server->createUser(row);
  EXPECT_TRUE(id) << id.error().text();
  if (!id) return 0;
  if (u.totpEnabled) {
    auto db = ts.store->acquire();
    auto done = db.exec(
        "UPDATE users SET totp_secret = 'JBFHX9CSUMMI2IFV', totp_enabled = 1, "
        "totp_enabled_at = 1 WHERE id = ?",
        *id);
    EXPECT_TRUE(done) << done.error().text();
  }
  return *id;
}

std::string bearer(const std::string& token) {
  return "Authorization: Bearer " + token;
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
  // Name matching ignores ASCII case and returns the first match. headerValues returns every match
  // in arrival order, for example repeated Set-Cookie headers.
  for (const auto& [k, v] : headers)
    if (asciiEqualFold(k, name)) return v;
  return std::nullopt;
}

std::vector<std::string> HttpReply::headerValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (asciiEqualFold(k, name)) out.push_back(v);
  return out;
}

namespace {

size_t onBody(char* p, size_t size, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, size * n);
  // Returning the full byte count tells curl the data was taken; any other value makes curl abort
  // the transfer.
  return size * n;
}

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto* reply = static_cast<HttpReply*>(ud);
  std::string_view line(p, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    reply->headers.clear();  // a 100 Continue precedes the real head
    return size * n;
  }
  auto colon = line.find(':');
  // Lines without a colon, such as the blank line that ends the head, are skipped. Leading spaces
  // and the trailing CR/LF are trimmed from the value, and the name is kept as sent.
  if (colon != std::string_view::npos) {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
    reply->headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
  }
  return size * n;
}

}  // namespace

HttpReply httpDo(const HttpCall& call) {
  HttpReply reply;
  CURL* c = curl_easy_init();
  curl_slist* hdrs = nullptr;
  for (const auto& h : call.headers) hdrs = curl_slist_append(hdrs, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  if (call.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // A POST, PUT or PATCH always sends its body, even an empty one. Setting the size explicitly
  // lets bodies that contain NUL bytes go out whole.
  if (!call.body.empty() || call.method == "POST" || call.method == "PUT" ||
      call.method == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  }
  if (call.pathAsIs) curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 90L);
  // Stops curl from using signals for timeouts, which matters when tests run several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(c);
  // On a transport failure the status keeps its initial value and the body holds curl's error text
  // instead.
  if (rc == CURLE_OK)
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  else
    reply.body = curl_easy_strerror(rc);
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(c);
  return reply;
}

}  // namespace lumora
