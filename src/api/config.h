// Process configuration, read once from the environment at start.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace lumora {

struct Config {
  std::string Port;
  std::string DBPath;
  std::string JWTSecret;  // empty: a random key is drawn at start (see loadJWTKey)
  std::string PhotoRoot;
  std::string BackupRoot;
  bool CookieSecure = false;
  std::string BootstrapEmail;
  std::string BootstrapPassword;
  std::string BootstrapDisplayName;
  // Settings beyond the basic set.
  std::string TrustedProxies;  // CIDR list, comma-separated
  std::string NominatimBaseURL;
  std::string NominatimContact;
  std::string PicsumBaseURL;
};

// The subset handed to the API layer.
struct ServerConfig {
  std::string JWTSecret;  // raw key bytes
  std::string PhotoRoot;
  std::string BackupRoot;
  bool CookieSecure = false;
  std::string TrustedProxies;
  std::string NominatimBaseURL;
  std::string NominatimContact;
  std::string PicsumBaseURL;
};

// The variable's value, or fallback when it is unset or empty.
std::string envOr(const char* name, const std::string& fallback);
// 1/true/yes/on and 0/false/no/off after trimming and lower-casing; anything else: fallback.
bool envBool(const char* name, bool fallback);
// The directory of dbPath joined with name: "./" + name when dbPath has no "/".
std::string filepathJoinDirAndName(const std::string& dbPath, const std::string& name);

Config loadConfig();

// The key for sign-in tokens: the configured secret's bytes, or 32 random bytes
// (with a warning line) when none is set. Fails only when the random source fails.
Result<std::string> loadJWTKey(const Config& cfg);

ServerConfig ToAPIConfig(const Config& cfg, std::string jwtKey);

}  // namespace lumora
