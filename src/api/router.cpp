/*
 * Builds the single HTTP handler. Routes go into one shared route tree through groups, and each
 * group adds its own middleware steps. Test hooks may add further routes, and unmatched paths fall
 * through to the static fallback. The whole tree sits behind a fixed chain of request-wide steps.
 */
#include <chrono>

#include "api/server.h"
#include "http/middleware/steps.h"

namespace lumora {

namespace {

template <class M>
Handler bind(Server& s, M method) {
  // Captures the Server by reference, so the Server must outlive every handler built here.
  return [&s, method](Request& req, Response& res) { (s.*method)(req, res); };
}

template <class M>
Middleware guard(Server& s, M method) {
  // Like bind, but for guard methods that receive the rest of the chain as next.
  return [&s, method](Request& req, Response& res, const Handler& next) {
    (s.*method)(req, res, next);
  };
}

}  // namespace

Handler Router(Server& s, const RouteHook& extra, const GuardedRouteHook& guarded) {
  auto tree = std::make_shared<RouteTree>();

  RouteGroup pub(*tree, {});
  // Sign-in routes get the tighter auth limiter, on top of the general limiter in the outer chain.
  RouteGroup auth(*tree, {rateLimitStep(s.authLimiter())});
  RouteGroup signedIn(*tree, {guard(s, &Server::requireJWT)});
  // requireJWT comes first because requireAdmin reads the claims that requireJWT puts on the
  // request.
  RouteGroup admin(*tree, {guard(s, &Server::requireJWT), guard(s, &Server::requireAdmin)});

  // Method, pattern, handler.
  pub.add("GET", "/api/version", bind(s, &Server::handleVersion));
  pub.add("GET", "/api/versionfull", bind(s, &Server::handleVersionFull));
  pub.add("GET", "/api/health", bind(s, &Server::handleHealth));

  auth.add("POST", "/api/auth/login", bind(s, &Server::handleLogin));
  auth.add("POST", "/api/auth/logout", bind(s, &Server::handleLogout));

  signedIn.add("GET", "/api/me", bind(s, &Server::handleMe));
  signedIn.add("POST", "/api/photos/upload", bind(s, &Server::handleUploadPhoto));
  signedIn.add("GET", "/api/photos", bind(s, &Server::handleListPhotos));
  signedIn.add("POST", "/api/photos/bulk-delete", bind(s, &Server::handleBulkDeletePhotos));
  signedIn.add("POST", "/api/photos/bulk-archive", bind(s, &Server::handleBulkArchivePhotos));
  signedIn.add("POST", "/api/photos/bulk-unarchive", bind(s, &Server::handleBulkUnarchivePhotos));
  signedIn.add("GET", "/api/photos/{id}", bind(s, &Server::handleGetPhoto));
  signedIn.add("DELETE", "/api/photos/{id}", bind(s, &Server::handleDeletePhoto));
  signedIn.add("GET", "/api/photos/{id}/raw", bind(s, &Server::handleGetPhotoRaw));
  signedIn.add("GET", "/api/photos/{id}/variant/{label}", bind(s, &Server::handleGetPhotoVariant));
  signedIn.add("POST", "/api/photos/{id}/archive", bind(s, &Server::handleArchivePhoto));
  signedIn.add("POST", "/api/photos/{id}/unarchive", bind(s, &Server::handleUnarchivePhoto));

  // Hooks run after the built-in routes, so their groups already hold those routes.
  if (extra) extra(pub, auth);
  if (guarded) guarded(signedIn, admin);
  tree->setCatchAll(bind(s, &Server::handleStaticFallback));

  // The lambda holds the shared_ptr, which keeps the tree alive as long as the handler.
  Handler routed = [tree](Request& req, Response& res) { tree->serve(req, res); };
  // The steps are handed to chain in this order, ahead of the routed tree, with a 60-second
  // deadline per request.
  return chain(
      {
          requestIdStep(s.requestIds()),
          realClientAddrStep(s.trustedProxies()),
          requestLogStep(),
          recoveryStep(),
          deadlineStep(std::chrono::seconds(60)),
          corsStep(),
          rateLimitStep(s.generalLimiter()),
      },
      std::move(routed));
}

}  // namespace lumora
