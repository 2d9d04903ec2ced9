// The real server in-process on a loopback port with a temporary data
// directory, and a small libcurl client to speak HTTP to it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/config.h"
#include "api/server.h"
#include "db/store.h"
#include "http/server.h"
#include "support/temp_dir.h"

namespace lumora {

struct TestServerOptions {
  std::string trustedProxies = "127.0.0.0/8,::1/128";
  std::string jwtSecret = "test-secret-0123456789abcdef0123";
  bool cookieSecure = false;
  RouteHook extraRoutes;
  GuardedRouteHook guardedRoutes;
  HttpServerOptions http;  // port is always "0"
};

struct TestServer {
  TempDir dir;
  ServerConfig cfg;
  std::unique_ptr<Store> store;
  std::unique_ptr<Server> server;
  std::unique_ptr<HttpServer> http;
  std::string baseUrl;  // "http://127.0.0.1:<port>"

  ~TestServer();
};

std::unique_ptr<TestServer> startTestServer(TestServerOptions opts = {});

// An account row written directly; passwordHash is a ready bcrypt hash, so
// that a test hashes each password once. Returns the new id.
struct TestUser {
  std::string email;
  std::string passwordHash = "$2a$04$notarealhashnotarealhashnotarealhashnotarealhashnot";
  std::string role = "user";
  bool active = true;
  bool totpEnabled = false;
};
int64_t addTestUser(TestServer& ts, const TestUser& u);

// "Authorization: Bearer <token>"
std::string bearer(const std::string& token);

struct HttpReply {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> headerValues(std::string_view name) const;
};

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  bool pathAsIs = false;             // send ".." segments unchanged
};

HttpReply httpDo(const HttpCall& call);
inline HttpReply httpGet(const std::string& url, std::vector<std::string> headers = {}) {
  return httpDo(HttpCall{"GET", url, "", std::move(headers)});
}

}  // namespace lumora
