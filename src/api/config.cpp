/*
 * Reads the server's settings from environment variables, with defaults, and hands the API its
 * subset through ToAPIConfig. loadConfig runs first. loadJWTKey then supplies the signing key,
 * which is JWT_SECRET or else 32 random bytes from OpenSSL. That key is passed into ToAPIConfig
 * rather than read from the Config. Port, DBPath and the bootstrap admin fields are not copied
 * into ServerConfig.
 */
#include "api/config.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/log.h"

namespace lumora {

// A variable that is set but empty counts as unset, so PORT="" still yields "8080".
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return v;
}

// Whitespace is trimmed and case ignored, so " ON " reads true and "No" reads false. Any other
// text, including "", returns the fallback.
bool envBool(const char* name, bool fallback) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return fallback;
  std::string v(raw);
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  v.erase(v.begin(), std::find_if(v.begin(), v.end(), notSpace));
  v.erase(std::find_if(v.rbegin(), v.rend(), notSpace).base(), v.end());
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return fallback;
}

// Replaces the last path component: "data/app.db" gives "data/backups", "/app.db" gives
// "/backups", and a bare "app.db" gives "./backups".
std::string filepathJoinDirAndName(const std::string& dbPath, const std::string& name) {
  auto slash = dbPath.rfind('/');
  if (slash == std::string::npos) return "./" + name;
  return dbPath.substr(0, slash) + "/" + name;
}

Config loadConfig() {
  Config c;
  c.Port = envOr("PORT", "8080");
  c.DBPath = envOr("LUMORA_DB", "./var/lumora.db");
  c.JWTSecret = envOr("JWT_SECRET", "");
  c.PhotoRoot = envOr("PHOTO_ROOT", "./var/photos");
  // Derived from the variable itself, not from the default database path.
  std::string dbVar = envOr("LUMORA_DB", "");
  // With LUMORA_DB unset the result is "./var/backups"; with LUMORA_DB=/srv/l.db it is
  // "/srv/backups". BACKUP_ROOT, when set, overrides either.
  std::string derivedBackups =
      dbVar.empty() ? "./var/backups" : filepathJoinDirAndName(dbVar, "backups");
  c.BackupRoot = envOr("BACKUP_ROOT", derivedBackups);
  c.CookieSecure = envBool("COOKIE_SECURE", false);
  c.BootstrapEmail = envOr("BOOTSTRAP_ADMIN_EMAIL", "");
  c.BootstrapPassword = envOr("BOOTSTRAP_ADMIN_PASSWORD", "");
  c.BootstrapDisplayName = envOr("BOOTSTRAP_ADMIN_NAME", "");
  // By default only loopback peers are trusted as proxies.
  c.TrustedProxies = envOr("TRUSTED_PROXIES", "127.0.0.0/8,::1/128");
  c.NominatimBaseURL = envOr("NOMINATIM_BASE_URL", "https://nominatim.openstreetmap.org");
  c.NominatimContact = envOr("NOMINATIM_CONTACT", "admin@localhost");
  c.PicsumBaseURL = envOr("PICSUM_BASE_URL", "https://picsum.photos");
  return c;
}

Result<std::string> loadJWTKey(const Config& cfg) {
  if (!cfg.JWTSecret.empty()) return cfg.JWTSecret;
  // The generated key is raw bytes and may contain NUL. It lasts only for this process, so tokens
  // signed before a restart stop verifying.
  std::string key(32, '\0');
  // RAND_bytes returns 1 on success. Any other result fails the load, with no weaker fallback.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1) {
    return fail("random source unavailable: cannot generate a JWT key");
  }
  logLine(
      "[lumora] warning: JWT_SECRET is not set; using a random key for this run, so sign-ins "
      "will not survive a restart");
  return key;
}

ServerConfig ToAPIConfig(const Config& cfg, std::string jwtKey) {
  ServerConfig s;
  s.JWTSecret = std::move(jwtKey);
  s.PhotoRoot = cfg.PhotoRoot;
  s.BackupRoot = cfg.BackupRoot;
  s.CookieSecure = cfg.CookieSecure;
  s.TrustedProxies = cfg.TrustedProxies;
  s.NominatimBaseURL = cfg.NominatimBaseURL;
  s.NominatimContact = cfg.NominatimContact;
  s.PicsumBaseURL = cfg.PicsumBaseURL;
  return s;
}

}  // namespace lumora
