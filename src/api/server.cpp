/*
 * Builds the Server. Version texts are fixed once at start. NewServer parses the trusted-proxy
 * list before the object exists, so a bad list fails startup with its cause wrapped under
 * "TRUSTED_PROXIES".
 */
#include "api/server.h"

#include <ctime>

#include "core/crypto.h"
#include "version.h"

namespace lumora {

std::string buildVersionTag(std::string_view version) {
  return sha1Hex(version).substr(0, 8);
}

VersionInfo makeVersionInfo(std::string version, int startYear) {
  VersionInfo v;
  v.version = std::move(version);
  v.copyright = "© " + std::to_string(startYear) + " Lumora contributors";
  v.full = v.version + " · " + v.copyright;
  v.tag = buildVersionTag(v.version);
  return v;
}

namespace {

int localYearNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_year + 1900;
}

}  // namespace

Server::Server(Store& store, const ServerConfig& cfg)
    : store_(store),
      cfg_(cfg),
      version_(makeVersionInfo(Version, localYearNow())),
      requestIds_(makeRequestIdPrefix()) {}

Server::~Server() = default;

Result<std::unique_ptr<Server>> NewServer(Store& store, const ServerConfig& cfg) {
  auto trusted = TrustedProxies::parse(cfg.TrustedProxies);
  if (!trusted) return fail(wrap("TRUSTED_PROXIES", trusted.error()));
  auto s = std::make_unique<Server>(store, cfg);
  // Filled after construction, so the constructor leaves trustedProxies_ default-built. NewServer
  // is a friend so it can set this private member.
  s->trustedProxies_ = std::move(*trusted);
  return s;
}

// Until the search index exists there is nothing to refresh.
void Server::indexSearchPhoto(int64_t) {}

// Until reverse geocoding exists there are no place names to fill.
void Server::reverseGeocodePhotoIfMissing(int64_t) {}

}  // namespace lumora
