// The one Server: it holds the database and the configuration for the life of
// the process; every handler and store operation is one of its methods.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/audit.h"
#include "api/config.h"
#include "api/photos.h"
#include "api/users.h"
#include "core/error.h"
#include "core/executor.h"
#include "db/store.h"
#include "http/handler.h"
#include "http/middleware/client_ip.h"
#include "http/middleware/rate_limiter.h"
#include "http/middleware/request_id.h"
#include "http/router.h"

namespace lumora {

class OriginalImage;
struct VariantFile;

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

  // Accounts. Lookups fail with ErrUserNotFound when there is no such row.
  Result<User> getUserByEmail(std::string_view email);  // ASCII case-insensitive
  Result<User> getUserByID(int64_t id);
  Result<int64_t> countUsers();
  Result<int64_t> createUser(const User& u);  // the new id
  Status updateLastLogin(int64_t id);
  Result<std::vector<User>> listAllUsers();  // password hashes left empty
  Status setUserActive(int64_t id, bool active);
  Status setUserPreferences(int64_t id, std::string_view prefsJSON);
  // delta > 0 charges (ErrOverQuota when it would pass the quota), delta < 0
  // refunds down to 0 at most, 0 does nothing.
  Status addStorageUsed(int64_t userID, int64_t delta);

  // Audit: captures the request's facts now and inserts the row in the background.
  void writeAudit(const Request& req, auditEntry entry);

  // Tokens signed with the configured key.
  std::string signJWT(int64_t userID, std::string_view role, std::chrono::seconds ttl) const;
  std::string signChallenge2FAJWT(int64_t userID, std::string_view role) const;
  Result<Claims> parseJWT(std::string_view token) const;  // a sign-in token
  Result<Claims> parseChallenge2FAJWT(std::string_view token) const;
  // Set-Cookie text of the sign-in cookie, Secure when the configuration says so.
  std::string makeAuthCookie(std::string_view token, std::chrono::seconds ttl) const;

  // Route guards. requireJWT puts the token's claims on the request once the
  // account is found active; requireAdmin follows it and wants role "admin".
  void requireJWT(Request& req, Response& res, const Handler& next);
  void requireAdmin(Request& req, Response& res, const Handler& next);

  // Detached work (audit inserts, ...). drainBackground runs what is queued
  // before the database closes, until the deadline.
  Executor& background() { return background_; }
  Status drainBackground(std::chrono::steady_clock::time_point deadline) {
    return background_.shutdown(deadline);
  }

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

  // Sign-in.
  void completeLogin(Response& res, const Request& req, User u);
  void handleLogin(Request& req, Response& res);
  void handleLogout(Request& req, Response& res);
  void handleMe(Request& req, Response& res);

  // Detached work the upload asks for: the photo's search row and its place
  // names. Both return at once.
  void indexSearchPhoto(int64_t photoID);
  void reverseGeocodePhotoIfMissing(int64_t photoID);

  // POST /api/photos/upload
  void handleUploadPhoto(Request& req, Response& res);

  // The signed-in user's photo routes: listing, metadata, original, variants,
  // soft delete, archive and unarchive, single and in bulk.
  void handleListPhotos(Request& req, Response& res);
  void handleGetPhoto(Request& req, Response& res);
  void handleGetPhotoRaw(Request& req, Response& res);
  void handleGetPhotoVariant(Request& req, Response& res);
  void handleDeletePhoto(Request& req, Response& res);
  void handleBulkDeletePhotos(Request& req, Response& res);
  void handleArchivePhoto(Request& req, Response& res);
  void handleUnarchivePhoto(Request& req, Response& res);
  void handleBulkArchivePhotos(Request& req, Response& res);
  void handleBulkUnarchivePhotos(Request& req, Response& res);
  // Both bulk archive routes: archive when `archive`, else unarchive.
  void handleBulkArchiveOp(Request& req, Response& res, bool archive);

  // Photo records and their queries. None of them logs; errors go to the caller.
  Result<Photo> getPhotoByID(int64_t id);
  // Tiers in order: owner, admin, album, album_owner, public. A user id of 0
  // or below is anonymous and can only reach the public tier.
  PhotoAccess canAccessPhoto(int64_t userID, std::string_view role, int64_t photoID);
  // Live photos of the owner, newest upload first; limit outside 1..500 is 100.
  Result<std::vector<Photo>> listPhotosByOwner(int64_t ownerID, int64_t limit, int64_t offset,
                                               std::string_view filter);
  // ErrPhotoNotFound when no live photo has the id.
  Status archivePhoto(int64_t photoID);
  Status unarchivePhoto(int64_t photoID);
  Status softDeletePhoto(int64_t photoID);
  // Photos uploaded on this UTC month and day of earlier years, newest first,
  // at most 200; `now` is the current Unix time.
  Result<std::vector<Photo>> listAccessiblePhotosOnThisDay(int64_t userID);
  Result<std::vector<Photo>> listAccessiblePhotosOnThisDay(int64_t userID, int64_t now);
  Result<std::vector<Photo>> listPublicPhotosOnThisDay();
  Result<std::vector<Photo>> listPublicPhotosOnThisDay(int64_t now);
  // The derivative steps on a stored original, in the order an upload runs
  // them. Each returns its first error and keeps what it wrote before it; the
  // OriginalImage forms share one decode between the variants and the BlurHash.
  Status generateVariants(int64_t photoID, const std::string& originalPath);
  Status generateVariants(int64_t photoID, OriginalImage& original);
  Status extractExif(int64_t photoID, const std::string& originalPath);
  Status computeBlurhash(int64_t photoID, const std::string& originalPath);
  Status computeBlurhash(int64_t photoID, OriginalImage& original);
  // Inserts or refreshes the photo_variants row of one written variant file.
  Status upsertVariant(int64_t photoID, const VariantFile& file);
  // ErrPhotoNotFound when the photo has no such variant.
  Result<PhotoVariant> getVariant(int64_t photoID, std::string_view label, std::string_view format);

 private:
  friend Result<std::unique_ptr<Server>> NewServer(Store& store, const ServerConfig& cfg);

  Store& store_;
  const ServerConfig& cfg_;
  VersionInfo version_;
  RateLimiter generalLimiter_{100};
  RateLimiter authLimiter_{10};
  RequestIdGenerator requestIds_;
  TrustedProxies trustedProxies_;
  // Last, so that it drains before anything its tasks use goes away.
  Executor background_{2};
};

Result<std::unique_ptr<Server>> NewServer(Store& store, const ServerConfig& cfg);

// Extra routes for tests, added to the public group and the sign-in group
// with its tighter rate limit.
using RouteHook = std::function<void(RouteGroup& publicRoutes, RouteGroup& authRoutes)>;
// Extra routes for tests behind the guards: signed-in, administrator.
using GuardedRouteHook = std::function<void(RouteGroup& signedIn, RouteGroup& admin)>;

// The single HTTP handler: the middleware chain, then the route tree.
Handler Router(Server& s, const RouteHook& extra = {}, const GuardedRouteHook& guarded = {});

}  // namespace lumora
