/*
 * Tests loadConfig, envBool and loadJWTKey against real process environment variables. EnvGuard
 * sets them for each test and restores them afterwards, so no setting leaks from one test into
 * another.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/config.h"

namespace lumora {
namespace {

// Sets or clears variables for one test and restores them afterwards.
class EnvGuard {
 public:
  ~EnvGuard() {
    // Puts back each name's value from before its first set: setenv when it existed, unsetenv when
    // it did not.
    for (auto& [name, old] : saved_) {
      if (old)
        setenv(name.c_str(), old->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  void set(const char* name, const char* value) {
    remember(name);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  void remember(const char* name) {
    // Only the first set of a name records its old value, so setting the same name twice still
    // restores the original.
    for (auto& s : saved_)
      if (s.first == name) return;
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Config, DefaultsWhenNothingIsSet) {
  EnvGuard env;
  for (const char* n : {"PORT", "LUMORA_DB", "JWT_SECRET", "PHOTO_ROOT", "BACKUP_ROOT",
                        "COOKIE_SECURE", "TRUSTED_PROXIES"})
    env.set(n, nullptr);
  Config c = loadConfig();
  EXPECT_EQ(c.Port, "8080");
  EXPECT_EQ(c.DBPath, "./var/lumora.db");
  EXPECT_EQ(c.PhotoRoot, "./var/photos");
  EXPECT_EQ(c.BackupRoot, "./var/backups");
  EXPECT_FALSE(c.CookieSecure);
  EXPECT_EQ(c.TrustedProxies, "127.0.0.0/8,::1/128");
  EXPECT_EQ(c.PicsumBaseURL, "https://picsum.photos");
  auto key = loadJWTKey(c);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  // With JWT_SECRET unset, each call draws a new random 32-byte key, so two calls differ.
  EXPECT_NE(*key, *loadJWTKey(c));  // drawn afresh, never a built-in value
}

TEST(Config, EmptyValuesCountAsUnset) {
  EnvGuard env;
  env.set("PORT", "");
  env.set("LUMORA_DB", "");
  env.set("BACKUP_ROOT", "");
  Config c = loadConfig();
  EXPECT_EQ(c.Port, "8080");
  EXPECT_EQ(c.BackupRoot, "./var/backups");
}

TEST(Config, BackupRootDerivedFromDatabaseVariable) {
  struct Case {
    const char* db;
    const char* backup;
    const char* want;
  };
  // BackupRoot defaults to the directory of LUMORA_DB plus "/backups": "lumora.db" has no
  // directory and gives "./backups", and "/lumora.db" gives "/backups"; a set BACKUP_ROOT wins.
  for (const Case& tc :
       {Case{"/srv/lib/lumora.db", nullptr, "/srv/lib/backups"},
        Case{"/srv/lib/lumora.db", "/mnt/b", "/mnt/b"}, Case{"lumora.db", nullptr, "./backups"},
        Case{"/lumora.db", nullptr, "/backups"},
        Case{"data/x/lumora.db", nullptr, "data/x/backups"}}) {
    EnvGuard env;
    env.set("LUMORA_DB", tc.db);
    env.set("BACKUP_ROOT", tc.backup);
    EXPECT_EQ(loadConfig().BackupRoot, tc.want) << tc.db;
  }
}

TEST(Config, EnvBool) {
  struct Case {
    const char* value;
    bool want;
  };
  // Values are trimmed and matched without regard to case; for COOKIE_SECURE, an unknown value
  // such as "2" or "enabled" gives false.
  for (const Case& tc : {Case{" Yes ", true}, Case{"TRUE", true}, Case{"1", true}, Case{"on", true},
                         Case{"off", false}, Case{"No", false}, Case{"2", false},
                         Case{"enabled", false}, Case{"", false}}) {
    EnvGuard env;
    env.set("COOKIE_SECURE", tc.value);
    EXPECT_EQ(loadConfig().CookieSecure, tc.want) << "'" << tc.value << "'";
  }
  EnvGuard env;
  env.set("LUMORA_TEST_BOOL", "maybe");
  // An unrecognized value returns the caller's default, here true, while a recognized "false"
  // overrides that default.
  EXPECT_TRUE(envBool("LUMORA_TEST_BOOL", true));
  env.set("LUMORA_TEST_BOOL", "false");
  EXPECT_FALSE(envBool("LUMORA_TEST_BOOL", true));
}

TEST(Config, ConfiguredSecretIsUsedAsItsBytes) {
  Config c;
  c.JWTSecret = " s3cret ";
  // The secret is used as is, spaces included, and passed unchanged into ServerConfig.
  EXPECT_EQ(*loadJWTKey(c), " s3cret ");
  ServerConfig s = ToAPIConfig(c, *loadJWTKey(c));
  EXPECT_EQ(s.JWTSecret, " s3cret ");
}

}  // namespace
}  // namespace lumora
