/*
 * Tests Server::Bootstrap. It seeds the first admin only when the users table is empty and both
 * the email and the password are non-blank. Otherwise it logs a notice, or does nothing at all
 * when a user already exists.
 */
#include <gtest/gtest.h>

#include "api/passwords.h"
#include "server_fixture.h"

namespace lumora {
namespace {

using Bootstrap = ServerTest;

constexpr std::string_view kNotice =
    "[bootstrap] users table is empty AND no BOOTSTRAP_ADMIN_EMAIL/PASSWORD set — set those env "
    "vars and restart to seed the first admin";

TEST_F(Bootstrap, WritesNothingWhenAnyUserExists) {
  insertUser("someone@example.com");
  LogCapture log;
  ASSERT_TRUE(srv().Bootstrap("admin@example.com", "password123", "Admin"));
  EXPECT_EQ(queryInt("SELECT COUNT(1) FROM users"), 1);
  EXPECT_TRUE(log.taken().empty());
}

TEST_F(Bootstrap, BlankEmailOrPasswordOnlyWritesTheNotice) {
  // An email of only spaces counts as blank, the same as an empty password.
  for (auto [email, password] : {std::pair{"  ", "password123"}, std::pair{"a@b.c", ""}}) {
    LogCapture log;
    ASSERT_TRUE(srv().Bootstrap(email, password, ""));
    EXPECT_NE(log.find(kNotice), "") << email;
    EXPECT_EQ(queryInt("SELECT COUNT(1) FROM users"), 0);
  }
}

TEST_F(Bootstrap, SeedsTheAdministratorNamedAfterTheEmail) {
  LogCapture log;
  // The email is trimmed but keeps its case, and a lookup by the lowercase form still finds the
  // row; the whitespace-only display name falls back to the email.
  ASSERT_TRUE(srv().Bootstrap("  Root@Example.com ", "first password", "   "));
  auto u = srv().getUserByEmail("root@example.com");
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->Email, "Root@Example.com");
  EXPECT_EQ(u->DisplayName, "Root@Example.com");
  EXPECT_EQ(u->Role, "admin");
  EXPECT_TRUE(u->IsActive);
  EXPECT_EQ(u->StorageQuotaBytes, 53687091200);
  EXPECT_EQ(u->PreferencesJSON, "{}");
  // The hash prefix shows bcrypt with a cost factor of 12.
  EXPECT_EQ(u->PasswordHash.rfind("$2a$12$", 0), 0u);
  EXPECT_TRUE(checkPassword(u->PasswordHash, "first password"));
  const std::string line = log.find("[bootstrap] seeded first admin");
  EXPECT_NE(line.find("[bootstrap] seeded first admin · id=" + std::to_string(u->ID) +
                      " · email=Root@Example.com · role=admin"),
            std::string::npos)
      << line;
}

TEST_F(Bootstrap, APasswordOver72BytesStopsTheStart) {
  // 73 bytes is one past the 72-byte bcrypt limit; the error comes back with a "bootstrap: "
  // prefix and no row is written.
  auto st = srv().Bootstrap("a@b.c", std::string(73, 'p'), "Admin");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("bootstrap: bcrypt: ", 0), 0u) << st.error().text();
  EXPECT_EQ(queryInt("SELECT COUNT(1) FROM users"), 0);
}

TEST_F(Bootstrap, CountFailureIsWrapped) {
  // Closing the store first makes the first query, the user count, fail.
  ASSERT_TRUE(store().Close());
  auto st = srv().Bootstrap("a@b.c", "pw", "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "bootstrap: count users: sql: database is closed");
}

}  // namespace
}  // namespace lumora
