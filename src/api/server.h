// The one Server: it holds the database and the configuration for the life of
// the process; every handler and store operation is one of its methods.
#pragma once

#include <memory>
#include <string>

#include "api/config.h"
#include "core/error.h"
#include "db/store.h"
#include "http/handler.h"
#include "http/middleware/client_ip.h"
#include "http/middleware/rate_limiter.h"
#include "http/middleware/request_id.h"
#include "http/router.h"

namespace lumora {

// Version texts fixed at process start.
struct VersionInfo {
  std::string version;
  std::string copyright;
  std::string full;  // "%s · %s"
  std::string tag;   // first 8 hex digits of the version's SHA-1
};
VersionInfo makeVersionInfo(std::string version, int startYear);
std::string buildVersionTag(std::string_view version);

class Server {
 public:
  Server(Store& store, const ServerConfig& cfg);
  ~Server();

  Store& store() { return store_; }
  const ServerConfig& config() const { return cfg_; }
  const VersionInfo& versionInfo() const { return version_; }

  // Seeds the first administrator on an empty users table.
  Status Bootstrap(const std::string& email, const std::string& password,
                   const std::string& displayName);

  // Shared request state: the two limiters, the request-id counter and the
  // trusted-proxy list.
  RateLimiter& generalLimiter() { return generalLimiter_; }
  RateLimiter& authLimiter() { return authLimiter_; }
  RequestIdGenerator& requestIds() { return requestIds_; }
  const TrustedProxies& trustedProxies() const { return trustedProxies_; }

  void handleVersion(Request& req, Response& res);
  void handleVersionFull(Request& req, Response& res);
  void handleHealth(Request& req, Response& res);
  void handleStaticFallback(Request& req, Response& res);
  void serveIndex(Request& req, Response& res);

 private:
  friend Result<std::unique_ptr<Server>> NewServer(Store& store, const ServerConfig& cfg);

  Store& store_;
  const ServerConfig& cfg_;
  VersionInfo version_;
  RateLimiter generalLimiter_{100};
  RateLimiter authLimiter_{10};
  RequestIdGenerator requestIds_;
  TrustedProxies trustedProxies_;
};

Result<std::unique_ptr<Server>> NewServer(Store& store, const ServerConfig& cfg);

// Extra routes for tests, added to the public group and the sign-in group
// with its tighter rate limit.
using RouteHook = std::function<void(RouteGroup& publicRoutes, RouteGroup& authRoutes)>;

// The single HTTP handler: the middleware chain, then the route tree.
Handler Router(Server& s, const RouteHook& extra = {});

}  // namespace lumora
