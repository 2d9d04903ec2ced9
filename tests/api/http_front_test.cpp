/*
 * Starts a test server with extra routes from testRoutes and drives it over HTTP to check routing
 * outcomes, the version and health answers, recovery from a throwing handler, handler deadlines,
 * rate limits, client-address resolution, CORS, the embedded web client and the range and
 * conditional file responder. Most tests use the HttpFront fixture, which starts a fresh server
 * for each test; others start their own server with different options. The rate-limit tests rely
 * on per-minute counters, so they begin with awayFromMinuteBoundary. The body-timeout and drain
 * tests use the listener port or shut the server down, and SlowRouteState counters order the
 * client thread against the shutdown.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "api/respond.h"
#include "api/web_files.h"
#include "http/static_files.h"
#include "test_server.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

// Shared by the echo routes so each answers with the same text/plain Content-Type; the header is
// set before the body is written.
void echoText(Response& res, const std::string& text) {
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.write(text);
}

// Counters the slow route keeps, so that tests wait for it instead of guessing.
struct SlowRouteState {
  // Incremented as the slow handler begins, so a test knows the request is in flight before it
  // starts a shutdown.
  std::atomic<int> started{0};
  // Incremented only after the handler has written its answer, so waiting on it means the handler
  // has reached its end.
  std::atomic<int> done{0};
};

// The limiters count per clock minute: a burst that straddles a minute's end
// would be judged by the sliding estimate, so start well inside a minute.
void awayFromMinuteBoundary() {
  for (;;) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    // A second below 45 leaves at least 15 s in the minute for a burst. At second 50, the loop
    // polls every 500 ms for about 10 s until the next minute begins.
    if (secs % 60 < 45) return;
    std::this_thread::sleep_for(500ms);
  }
}

// There is no timeout, so a route that never runs leaves the test hanging here.
void waitUntil(const std::atomic<int>& counter) {
  while (counter.load() == 0) std::this_thread::sleep_for(5ms);
}

// Both arguments are captured by value. The SlowRouteState pointer must therefore outlive the
// server, and the served path is fixed when the server starts.
RouteHook testRoutes(SlowRouteState* slow = nullptr, std::string servedFile = "") {
  return [=](RouteGroup& pub, RouteGroup& auth) {
    // The RoutingOutcomes test expects this literal path to win over the {id} pattern registered
    // next for the same URL.
    pub.add("GET", "/t/photos/on-this-day",
            [](Request&, Response& res) { echoText(res, "literal"); });
    pub.add("GET", "/t/photos/{id}", [](Request& req, Response& res) {
      echoText(res, "id=" + std::string(req.param("id")));
    });
    pub.add("DELETE", "/t/photos/{id}", [](Request&, Response& res) { res.writeHeader(204); });
    pub.add("POST", "/t/photos/{id}/archive",
            [](Request&, Response& res) { res.writeHeader(204); });
    pub.add("GET", "/t/addr",
            [](Request& req, Response& res) { echoText(res, req.ctx.remoteAddr); });
    // The throw must reach the server's recovery, which the test expects to answer 500 with an
    // empty body and keep serving.
    pub.add("GET", "/t/boom", [](Request&, Response&) { throw std::runtime_error("kaboom"); });
    // Writes nothing and moves the deadline to now, so the front finds an expired deadline with no
    // answer given; the test expects 504.
    pub.add("GET", "/t/late", [](Request& req, Response&) {
      req.ctx.deadline = std::chrono::steady_clock::now();  // as if 60 s had gone by
    });
    pub.add("GET", "/t/late-written", [](Request& req, Response& res) {
      // The status is written before the deadline expires, and the test expects that 202 to stand
      // instead of a 504.
      res.writeHeader(202);
      req.ctx.deadline = std::chrono::steady_clock::now();
    });
    pub.add("GET", "/t/slow", [slow](Request& req, Response& res) {
      if (slow) slow->started.fetch_add(1);
      // The sleep length comes from ?ms=, with 1000 as the default; the drain tests pass 800 and
      // 1500.
      auto ms = parseIntQuery(req, "ms", 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      echoText(res, "slept");
      if (slow) slow->done.fetch_add(1);
    });
    pub.add("GET", "/t/photo-id/{id}", [](Request& req, Response& res) {
      // When parsePhotoID returns nothing it has already written the answer; IdParsing expects a
      // 400 with "invalid photo id".
      if (auto id = parsePhotoID(res, req)) echoText(res, std::to_string(*id));
    });
    pub.add("GET", "/t/file", [servedFile](Request& req, Response& res) {
      // The file is opened on each request from the captured path. If opening fails, the route
      // answers 500 with the error text instead of serving.
      auto c = openStaticFile(servedFile);
      if (!c) return writeError(res, 500, c.error().text());
      // A fixed ETag lets the conditional tests match If-None-Match and If-Match against "v42".
      res.setHeader("ETag", "\"v42\"");
      serveContent(req, res, *c);
    });
    pub.add("POST", "/t/body", [](Request& req, Response& res) {
      // Reads at most 1 << 20 = 1,048,576 bytes. The answer is only the byte count, which the
      // body-timeout test looks for right after the header break.
      auto body = req.readBody(1 << 20);
      if (!body) return writeError(res, 400, body.error().text());
      echoText(res, std::to_string(body->size()));
    });
    // Registered on the second group. SignInRowsHaveTheirOwnLimit expects requests here to report
    // a limit of 10 instead of the general 100.
    auth.add("POST", "/t/auth", [](Request&, Response& res) { res.writeHeader(204); });
  };
}

// Starts a fresh server with the test routes and default options for each test, so limiter
// counters and state never carry over between tests.
class HttpFront : public ::testing::Test {
 protected:
  void SetUp() override {
    TestServerOptions o;
    o.extraRoutes = testRoutes();
    ts_ = startTestServer(o);
    // The assertion ends the test when the server failed to start, so test bodies can use ts_
    // without checks.
    ASSERT_TRUE(ts_);
  }
  std::string url(const std::string& path) const { return ts_->baseUrl + path; }
  HttpReply call(std::string method, const std::string& path,
                 std::vector<std::string> headers = {}) {
    // Sends no body; each header is a raw "Name: value" line.
    return httpDo(HttpCall{std::move(method), url(path), "", std::move(headers)});
  }
  std::unique_ptr<TestServer> ts_;
};

TEST_F(HttpFront, RoutingOutcomes) {
  EXPECT_EQ(call("GET", "/t/photos/on-this-day").body, "literal");
  EXPECT_EQ(call("GET", "/t/photos/7").body, "id=7");
  // An escaped "/" stays inside its segment.
  EXPECT_EQ(call("GET", "/t/photos/a%2Fb").body, "id=a%2Fb");

  // A GET with no route goes to the web client, even next to a POST-only route.
  auto page = call("GET", "/t/photos/7/archive");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");

  // The path exists for GET and DELETE, so PUT gets 405 with an empty body and an Allow list.
  auto put = call("PUT", "/t/photos/7");
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.body, "");
  EXPECT_EQ(put.headerValues("Allow"), (std::vector<std::string>{"GET", "DELETE", "GET"}));

  // An unknown path with a non-GET method still gets 405, and it allows only GET, matching the
  // fallback of any GET to the web client.
  auto unknown = call("POST", "/nowhere");
  EXPECT_EQ(unknown.status, 405);
  EXPECT_EQ(unknown.headerValues("Allow"), (std::vector<std::string>{"GET"}));

  EXPECT_EQ(call("HEAD", "/").status, 405);
  // A method the router does not know at all gets 405 with no Allow header.
  auto brew = call("BREW", "/t/photos/7");
  EXPECT_EQ(brew.status, 405);
  EXPECT_TRUE(brew.headerValues("Allow").empty());
}

TEST_F(HttpFront, VersionAndHealth) {
  auto v = call("GET", "/api/version");
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(v.header("Content-Type"), "application/json");
  EXPECT_EQ(v.header("Cache-Control"), "no-store");
  // The expected body is built from versionInfo, so the test does not depend on a particular
  // version string.
  EXPECT_EQ(v.body, "{\"version\":\"" + ts_->server->versionInfo().version + "\"}\n");
  auto full = call("GET", "/api/versionfull").body;
  EXPECT_EQ(full.find("{\"copyright\":"), 0u);
  // Field order matters: "version" must appear before "versionfull" in the serialized object.
  EXPECT_LT(full.find("\"version\":"), full.find("\"versionfull\":"));
  EXPECT_EQ(call("GET", "/api/health").body,
            "{\"status\":\"ok\",\"version\":\"" + ts_->server->versionInfo().version + "\"}\n");
  EXPECT_EQ(ts_->server->versionInfo().tag.size(), 8u);
}

TEST_F(HttpFront, IdParsing) {
  // A leading plus sign is accepted.
  EXPECT_EQ(call("GET", "/t/photo-id/+7").body, "7");
  // Letters, zero, a negative, an oversized number, an escaped leading space and a trailing letter
  // must all give the same 400 JSON error.
  for (const char* bad : {"abc", "0", "-5", "9223372036854775808", "%207", "7x"}) {
    auto r = call("GET", std::string("/t/photo-id/") + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, "{\"error\":\"invalid photo id\"}\n") << bad;
  }
}

TEST_F(HttpFront, RecoveryAnswers500AndServesOn) {
  auto r = call("GET", "/t/boom");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  // A second request shows the server still answers after the throwing handler.
  EXPECT_EQ(call("GET", "/api/health").status, 200);
}

TEST_F(HttpFront, LateHandlerGets504UnlessItAnswered) {
  auto late = call("GET", "/t/late");
  EXPECT_EQ(late.status, 504);
  EXPECT_EQ(late.body, "");
  EXPECT_EQ(call("GET", "/t/late-written").status, 202);
}

TEST_F(HttpFront, GeneralRateLimit) {
  awayFromMinuteBoundary();
  // The first entry of X-Forwarded-For is taken as the client; later the test shows a different
  // first address has its own budget.
  const std::vector<std::string> from = {"X-Forwarded-For: 203.0.113.9, 10.0.0.1"};
  // The budget is 100 a minute. The first answer reports Remaining 99, the 100th request still
  // passes and the 101st is refused.
  for (int i = 0; i < 100; ++i) {
    auto r = call("GET", "/api/health", from);
    ASSERT_EQ(r.status, 200) << i;
    if (i == 0) {
      EXPECT_EQ(r.header("X-RateLimit-Limit"), "100");
      EXPECT_EQ(r.header("X-RateLimit-Remaining"), "99");
      EXPECT_TRUE(r.header("X-RateLimit-Reset"));
    }
  }
  auto refused = call("GET", "/api/health", from);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too Many Requests\n");
  EXPECT_EQ(refused.header("Retry-After"), "60");
  EXPECT_EQ(refused.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refused.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(refused.header("X-RateLimit-Remaining"), "0");
  // The address behind the proxy was limited, not the proxy.
  EXPECT_EQ(call("GET", "/api/health", {"X-Forwarded-For: 203.0.113.10"}).status, 200);
  // A preflight is answered before the limiter.
  auto pre = call("OPTIONS", "/api/health",
                  {"X-Forwarded-For: 203.0.113.9", "Origin: http://localhost:5173",
                   "Access-Control-Request-Method: GET"});
  // This address has used its budget, yet the preflight gets 200, so it is answered without
  // counting against the limiter.
  EXPECT_EQ(pre.status, 200);
}

TEST_F(HttpFront, IPv6ClientsShareTheirSlash64) {
  awayFromMinuteBoundary();
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(call("GET", "/api/health", {"X-Real-IP: 2001:db8::1"}).status, 200);
  EXPECT_EQ(call("GET", "/api/health", {"X-Real-IP: 2001:db8::2"}).status, 429);
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(call("GET", "/api/health", {"X-Real-IP: 10.0.0.1"}).status, 200);
  EXPECT_EQ(call("GET", "/api/health", {"X-Real-IP: 10.0.0.2"}).status, 200);
}

// Ten requests to the second-group route pass with limit 10, and the eleventh is refused.
TEST_F(HttpFront, SignInRowsHaveTheirOwnLimit) {
  awayFromMinuteBoundary();
  const std::vector<std::string> from = {"X-Real-IP: 198.51.100.7"};
  for (int i = 0; i < 10; ++i) {
    auto r = httpDo(HttpCall{"POST", url("/t/auth"), "", from});
    ASSERT_EQ(r.status, 204) << i;
    EXPECT_EQ(r.header("X-RateLimit-Limit"), "10");
  }
  auto refused = httpDo(HttpCall{"POST", url("/t/auth"), "", from});
  EXPECT_EQ(refused.status, 429);
  // The general limiter still has room, and counted the refused request too.
  auto ok = call("GET", "/api/health", from);
  EXPECT_EQ(ok.status, 200);
  // All 11 sign-in requests, including the refused one, also counted against the general limiter.
  // This health call is the 12th, leaving 100 − 12 = 88.
  EXPECT_EQ(ok.header("X-RateLimit-Remaining"), "88");
}

TEST_F(HttpFront, ClientAddressFromTrustedProxyHeaders) {
  EXPECT_EQ(call("GET", "/t/addr", {"X-Forwarded-For: 203.0.113.9, 10.0.0.1"}).body, "203.0.113.9");
  // With both headers present, True-Client-IP is expected to win over X-Real-IP.
  EXPECT_EQ(call("GET", "/t/addr", {"True-Client-IP: 2001:db8::5", "X-Real-IP: 10.0.0.3"}).body,
            "2001:db8::5");
  // A header that is no address keeps the socket peer, whatever follows it.
  auto peer = call("GET", "/t/addr", {"X-Real-IP: not-an-ip", "X-Forwarded-For: 203.0.113.9"}).body;
  EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u) << peer;
}

TEST(HttpFrontUntrusted, HeadersFromOtherPeersAreIgnored) {
  TestServerOptions o;
  // The trusted range does not include loopback, so forwarding headers from the test client must
  // be ignored.
  o.trustedProxies = "192.0.2.0/24";
  o.extraRoutes = testRoutes();
  auto ts = startTestServer(o);
  ASSERT_TRUE(ts);
  auto addr = httpGet(ts->baseUrl + "/t/addr", {"X-Forwarded-For: 203.0.113.9"}).body;
  EXPECT_EQ(addr.rfind("127.0.0.1:", 0), 0u) << addr;
}

TEST_F(HttpFront, Cors) {
  auto pre = call("OPTIONS", "/api/photos",
                  {"Origin: http://localhost:5173", "Access-Control-Request-Method: post",
                   "Access-Control-Request-Headers: content-type"});
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(pre.headerValues("Vary"),
            (std::vector<std::string>{"Origin", "Access-Control-Request-Method",
                                      "Access-Control-Request-Headers"}));
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "http://localhost:5173");
  // The requested method came in lower case as "post" and is answered in upper case.
  EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(pre.header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(pre.header("Access-Control-Max-Age"), "300");
  // No rate-limit headers appear, consistent with preflights being answered before the limiter.
  EXPECT_FALSE(pre.header("X-RateLimit-Limit"));

  // An origin that is not allowed still gets 200, but without any Allow-Origin header.
  auto other = call("OPTIONS", "/api/photos",
                    {"Origin: https://evil.example", "Access-Control-Request-Method: GET"});
  EXPECT_EQ(other.status, 200);
  EXPECT_FALSE(other.header("Access-Control-Allow-Origin"));

  // A simple request from an allowed origin gets Vary: Origin, its origin echoed back, and Link
  // exposed to scripts.
  auto simple = call("GET", "/api/health", {"Origin: http://127.0.0.1:5173"});
  EXPECT_EQ(simple.header("Vary"), "Origin");
  EXPECT_EQ(simple.header("Access-Control-Allow-Origin"), "http://127.0.0.1:5173");
  EXPECT_EQ(simple.header("Access-Control-Expose-Headers"), "Link");
  auto foreign = call("GET", "/api/health", {"Origin: http://example.com"});
  EXPECT_EQ(foreign.status, 200);
  EXPECT_FALSE(foreign.header("Access-Control-Allow-Origin"));
}

// Returns the first embedded file under assets/ ending in .js as an absolute URL path, or an empty
// string when there is none; StaticFallback asserts it is not empty.
std::string hashedAssetPath() {
  for (const auto& f : webFiles())
    if (f.name.rfind("assets/", 0) == 0 && f.name.size() > 3 &&
        f.name.substr(f.name.size() - 3) == ".js")
      return "/" + std::string(f.name);
  return "";
}

TEST_F(HttpFront, StaticFallback) {
  auto index = call("GET", "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.header("Cache-Control"), "no-store");
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("<html"), std::string::npos);

  std::string asset = hashedAssetPath();
  ASSERT_FALSE(asset.empty());
  auto js = call("GET", asset);
  EXPECT_EQ(js.status, 200);
  // Hashed assets are cached for a year as immutable, while the index is no-store.
  EXPECT_EQ(js.header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(js.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js.header("Accept-Ranges"), "bytes");
  // Embedded files carry no Last-Modified.
  EXPECT_FALSE(js.header("Last-Modified"));

  // An upper-cased asset name, client-side routes, a non-asset file name, the bare assets
  // directory and an API path with a trailing slash must each get the index page, uncached.
  for (const char* path :
       {"/assets/INDEX.JS", "/albums/12", "/favicon.svg", "/assets", "/api/me/"}) {
    auto r = call("GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.header("Cache-Control"), "no-store") << path;
    EXPECT_EQ(r.body, index.body) << path;
  }

  // A request for index.html is redirected to ./ and keeps its query string.
  auto redirect = call("GET", "/index.html?x=1");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.header("Location"), "./?x=1");
  EXPECT_EQ(call("GET", "/sub/index.html").header("Location"), "./");

  // A path with a .. segment is refused with 400 and a plain-text message.
  auto dotdot = httpDo(HttpCall{"GET", url("/a/../b"), "", {}, true});
  EXPECT_EQ(dotdot.status, 400);
  EXPECT_EQ(dotdot.body, "invalid URL path\n");

  // Byte ranges also work on embedded assets: bytes 0-4 are the first 5 bytes.
  auto part = call("GET", asset, {"Range: bytes=0-4"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, js.body.substr(0, 5));
}

TEST_F(HttpFront, AssetIsHashedRules) {
  // Files under assets/ count as hashed, and the extension check ignores case, as the upper-case
  // WOFF2 shows.
  EXPECT_TRUE(isHashedAsset("assets/index-wGqmfwQ_.js"));
  EXPECT_TRUE(isHashedAsset("assets/a.WOFF2"));
  // A .map file under assets/ is not treated as hashed.
  EXPECT_FALSE(isHashedAsset("assets/app.map"));
  EXPECT_FALSE(isHashedAsset("favicon.ico"));
  EXPECT_FALSE(isHashedAsset("assets/"));
  // The prefix must be the assets/ directory; a name that merely starts with "assets" does not
  // qualify.
  EXPECT_FALSE(isHashedAsset("assets.js/x"));
}

TEST(StaticResponder, RangesAndConditionalsOnDiskFiles) {
  TempDir dir;
  std::string path = dir.file("data.bin");
  std::string content;
  // The content is 200,000 bytes cycling through a to z, large enough for ranges well inside the
  // file.
  for (int i = 0; i < 200000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  std::ofstream(path, std::ios::binary) << content;
  TestServerOptions o;
  o.extraRoutes = testRoutes(nullptr, path);
  auto ts = startTestServer(o);
  ASSERT_TRUE(ts);
  std::string u = ts->baseUrl + "/t/file";

  auto full = httpGet(u);
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, content);
  EXPECT_EQ(full.header("ETag"), "\"v42\"");
  ASSERT_TRUE(full.header("Last-Modified"));
  EXPECT_EQ(full.header("Content-Type"), "text/plain; charset=utf-8");  // .bin: sniffed

  // Range ends are inclusive: 100000-100009 is 10 bytes.
  auto one = httpGet(u, {"Range: bytes=100000-100009"});
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.header("Content-Range"), "bytes 100000-100009/200000");
  EXPECT_EQ(one.body, content.substr(100000, 10));

  // A suffix range of -3 gives the last 3 bytes, starting at 200000 − 3 = 199997.
  auto tail = httpGet(u, {"Range: bytes=-3"});
  EXPECT_EQ(tail.body, content.substr(199997));

  // Two ranges are answered as multipart/byteranges, with a Content-Range part for each range.
  auto multi = httpGet(u, {"Range: bytes=0-1,10-11"});
  EXPECT_EQ(multi.status, 206);
  EXPECT_EQ(multi.header("Content-Type")->rfind("multipart/byteranges; boundary=", 0), 0u);
  EXPECT_NE(multi.body.find("Content-Range: bytes 10-11/200000"), std::string::npos);

  // A start past the end gets 416, and Content-Range reports only the full size.
  auto bad = httpGet(u, {"Range: bytes=300000-"});
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.header("Content-Range"), "bytes */200000");

  // A match on any tag in the If-None-Match list is enough for a 304.
  auto inm = httpGet(u, {"If-None-Match: \"v41\", \"v42\""});
  EXPECT_EQ(inm.status, 304);
  EXPECT_EQ(inm.body, "");
  EXPECT_EQ(httpGet(u, {"If-Modified-Since: " + *full.header("Last-Modified")}).status, 304);
  // If-Match with a different tag fails the precondition with 412.
  EXPECT_EQ(httpGet(u, {"If-Match: \"other\""}).status, 412);
  // A stale If-Range turns the range request into a full answer.
  auto stale = httpGet(u, {"Range: bytes=0-0", "If-Range: \"old\""});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body.size(), content.size());
}

// Sends the head, then the body in pieces with a pause between them, and
// returns what came back.
std::string trickle(uint16_t port, size_t total, size_t piece, std::chrono::milliseconds pause) {
  // Opens a raw socket so the body pace can be controlled byte by byte, which an ordinary client
  // call does not allow.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Returns a marker string instead of failing, so the caller's find checks fail and print it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "connect failed";
  std::string head =
      "POST /t/body HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  // MSG_NOSIGNAL on each send makes a connection the server has closed return an error instead of
  // raising SIGPIPE.
  std::string chunk(piece, 'x');
  // Sends ceil(total / piece) pieces with the last one trimmed by min; 2000 bytes in 100-byte
  // pieces is 20 sends. A pause comes before each piece.
  for (size_t sent = 0; sent < total; sent += piece) {
    std::this_thread::sleep_for(pause);
    // Sending stops once the server has dropped the connection.
    if (::send(fd, chunk.data(), std::min(piece, total - sent), MSG_NOSIGNAL) <= 0) break;
  }
  std::string reply;
  char buf[4096];
  // A 5 s receive timeout keeps the read loop from blocking when the server leaves the connection
  // open; reading ends on close, error or timeout.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

TEST(BodyTimeouts, SmallBodiesMustArriveWholeLargeOnesOnlyKeepMoving) {
  TestServerOptions o;
  o.extraRoutes = testRoutes();
  // Bodies under smallBodyBytes must arrive whole within readTimeout. Here 2000 bytes counts as
  // large and 500 as small.
  o.http.readTimeout = 1500ms;
  o.http.smallBodyBytes = 1000;
  auto ts = startTestServer(o);
  ASSERT_TRUE(ts);
  // 20 pieces 200 ms apart: 4 s in all, far beyond the read limit, but never
  // stalled for 1.5 s.
  std::string big = trickle(ts->http->port(), 2000, 100, 200ms);
  EXPECT_NE(big.find("HTTP/1.1 200"), std::string::npos) << big;
  // The route echoes the byte count, so "2000" right after the header break shows the whole body
  // arrived.
  EXPECT_NE(big.find("\r\n\r\n2000"), std::string::npos) << big;
  // A small body has the fixed limit from the start of the head: the
  // connection is cut and the server serves on.
  std::string small = trickle(ts->http->port(), 500, 50, 200ms);
  // Ten pieces of 50 bytes, 200 ms apart, take about 2 s, past the 1.5 s limit, so no 200 status
  // line may appear.
  EXPECT_EQ(small.find("HTTP/1.1 200"), std::string::npos) << small;
  // A later request shows the server serves on after cutting the slow connection.
  EXPECT_EQ(httpGet(ts->baseUrl + "/api/health").status, 200);
}

TEST(GracefulDrain, InFlightRequestFinishes) {
  SlowRouteState slow;
  TestServerOptions o;
  o.extraRoutes = testRoutes(&slow);
  auto ts = startTestServer(o);
  ASSERT_TRUE(ts);
  HttpReply reply;
  std::thread client([&] { reply = httpGet(ts->baseUrl + "/t/slow?ms=800"); });
  // Without this wait, the shutdown could finish before the request arrives, and the test would
  // not see a request in flight.
  waitUntil(slow.started);
  // A 10 s deadline leaves ample room for the 800 ms handler to finish.
  auto drained = ts->http->shutdown(std::chrono::steady_clock::now() + 10s);
  EXPECT_TRUE(drained);
  client.join();
  EXPECT_EQ(reply.status, 200);
  // The in-flight request completes normally despite the shutdown.
  EXPECT_EQ(reply.body, "slept");
  // No new connection is accepted after the drain.
  EXPECT_EQ(httpGet(ts->baseUrl + "/api/health").status, 0);
}

TEST(GracefulDrain, DeadlinePassesWhileRequestRuns) {
  SlowRouteState slow;
  TestServerOptions o;
  o.extraRoutes = testRoutes(&slow);
  auto ts = startTestServer(o);
  ASSERT_TRUE(ts);
  std::thread client([&] { httpGet(ts->baseUrl + "/t/slow?ms=1500"); });
  waitUntil(slow.started);
  // A 200 ms deadline against a 1500 ms sleep makes the drain give up with an error.
  auto drained = ts->http->shutdown(std::chrono::steady_clock::now() + 200ms);
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error().text(), "context deadline exceeded");
  client.join();
  // slow lives on this stack and the handler holds a pointer to it, so the test waits for the
  // handler to finish before returning.
  waitUntil(slow.done);
}

}  // namespace
}  // namespace lumora
