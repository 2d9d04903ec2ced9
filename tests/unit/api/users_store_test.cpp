/*
 * Exercises the user store methods on Server through the ServerTest fixture: creating and reading
 * users, their JSON form, email lookup, the storage counter, the active flag, preferences and
 * listing. addUser inserts a fixed user with a chosen quota and returns 0 if the insert fails, so
 * later assertions fail instead of crashing. used reads storage_used_bytes straight from SQL, so
 * the counter is checked without going through getUserByID. addStorageUsed acts as one signed
 * counter: positive deltas are charges bounded by the quota, negative ones are refunds floored at
 * zero, and a zero delta does nothing.
 */
#include <gtest/gtest.h>

#include "api/users.h"
#include "server_fixture.h"

namespace lumora {
namespace {

class UsersStore : public ServerTest {
 protected:
  int64_t addUser(const std::string& email, int64_t quota = kDefaultStorageQuotaBytes) {
    User u;
    u.Email = email;
    u.PasswordHash = "$2a$04$hash";
    u.DisplayName = "Someone";
    u.Role = "user";
    u.IsActive = true;
    u.StorageQuotaBytes = quota;
    auto id = srv().createUser(u);
    EXPECT_TRUE(id) << id.error().text();
    return id ? *id : 0;
  }
  int64_t used(int64_t id) {
    return queryInt("SELECT storage_used_bytes FROM users WHERE id = " + std::to_string(id));
  }
};

// Fields that addUser does not set come back with the store's defaults: an empty preferences
// object, zero usage, no last login and a NULL inviter.
TEST_F(UsersStore, CreateUserFillsTheDefaultsAndReadsBack) {
  const int64_t id = addUser("ann@example.com");
  auto u = srv().getUserByID(id);
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->Email, "ann@example.com");
  EXPECT_EQ(u->PasswordHash, "$2a$04$hash");
  EXPECT_EQ(u->PreferencesJSON, "{}");
  EXPECT_EQ(u->StorageUsedBytes, 0);
  EXPECT_TRUE(u->IsActive);
  // The check only bounds created_at from below, since the test cannot know the exact insert time.
  EXPECT_GT(u->CreatedAt, 1700000000);
  EXPECT_FALSE(u->LastLoginAt);
  // SQL IS NULL yields 1 when the inviter column was left empty; the table holds just this one
  // user.
  EXPECT_EQ(queryInt("SELECT invited_by_user_id IS NULL FROM users"), 1);

  EXPECT_TRUE(srv().updateLastLogin(id));
  EXPECT_TRUE(srv().getUserByID(id)->LastLoginAt);
  EXPECT_EQ(*srv().countUsers(), 1);
}

TEST_F(UsersStore, JsonFormKeepsTheOrderAndNeverTheHash) {
  User u;
  u.ID = 3;
  u.Email = "a@b.c";
  u.DisplayName = "A <b>";
  u.Role = "admin";
  u.IsActive = true;
  u.StorageQuotaBytes = 100;
  u.StorageUsedBytes = 7;
  u.PreferencesJSON = R"({"theme":"dark"})";
  u.CreatedAt = 10;
  u.PasswordHash = "secret-hash";
  EXPECT_EQ(encodeJson(u),
            R"({"id":3,"email":"a@b.c","display_name":"A \u003cb\u003e","role":"admin",)"
            R"("is_active":true,"storage_quota_bytes":100,"storage_used_bytes":7,)"
            R"("preferences_json":"{\"theme\":\"dark\"}","created_at":10,"totp_enabled":false})");
  u.LastLoginAt = 11;
  u.TOTPEnabled = true;
  u.TOTPEnabledAt = 12;
  const std::string full = encodeJson(u);
  EXPECT_NE(full.find(R"("created_at":10,"last_login_at":11,"totp_enabled":true,)"
                      R"("totp_enabled_at":12})"),
            std::string::npos);
  EXPECT_EQ(full.find("secret-hash"), std::string::npos);
}

// Lookup and the uniqueness rule both compare email ignoring ASCII case. A second address that
// differs only in case therefore fails the insert with the UNIQUE constraint error, prefixed by
// "insert user: ".
TEST_F(UsersStore, EmailIsMatchedIgnoringAsciiCaseAndUniqueThatWay) {
  const int64_t id = addUser("mixed@example.com");
  auto u = srv().getUserByEmail("MIXED@Example.COM");
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(u->ID, id);

  User dup;
  dup.Email = "Mixed@EXAMPLE.com";
  dup.PasswordHash = "x";
  dup.DisplayName = "x";
  dup.Role = "user";
  auto second = srv().createUser(dup);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text().rfind("insert user: UNIQUE constraint failed", 0), 0u)
      << second.error().text();

  auto none = srv().getUserByEmail("nobody@example.com");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrUserNotFound));
  EXPECT_EQ(none.error().text(), "user not found");
  // A missing id gives the same ErrUserNotFound as a missing email.
  EXPECT_TRUE(srv().getUserByID(9999).error().is(ErrUserNotFound));
}

// With a quota of 100, charges of 60 and 40 reach exactly 100 and succeed. The next charge of 1
// would make 101, so it is refused with ErrOverQuota and usage stays at 100; a refused charge
// changes nothing.
TEST_F(UsersStore, QuotaChargeIsAtomicAndExact) {
  const int64_t id = addUser("q@example.com", 100);
  ASSERT_TRUE(srv().addStorageUsed(id, 60));
  ASSERT_TRUE(srv().addStorageUsed(id, 40));  // lands exactly on the quota
  EXPECT_EQ(used(id), 100);
  auto over = srv().addStorageUsed(id, 1);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is(ErrOverQuota));
  EXPECT_EQ(over.error().text(), "over storage quota");
  EXPECT_EQ(used(id), 100);
  // A charge far past the range of the column cannot wrap around.
  EXPECT_TRUE(srv().addStorageUsed(id, INT64_MAX).error().is(ErrOverQuota));
  // An unknown id also yields ErrOverQuota, not ErrUserNotFound.
  EXPECT_TRUE(srv().addStorageUsed(9999, 1).error().is(ErrOverQuota));  // no such user
}

// Usage of 10 minus 25 clamps to 0 instead of going to -15, and 30 minus 5 then leaves 25. A
// refund for an unknown id succeeds without error.
TEST_F(UsersStore, RefundFloorsAtZeroAndIgnoresMissingUsers) {
  const int64_t id = addUser("r@example.com", 100);
  ASSERT_TRUE(srv().addStorageUsed(id, 10));
  ASSERT_TRUE(srv().addStorageUsed(id, -25));
  EXPECT_EQ(used(id), 0);
  ASSERT_TRUE(srv().addStorageUsed(id, 30));
  ASSERT_TRUE(srv().addStorageUsed(id, -5));
  EXPECT_EQ(used(id), 25);
  EXPECT_TRUE(srv().addStorageUsed(9999, -5));
}

TEST_F(UsersStore, ZeroDeltaIssuesNoStatement) {
  const int64_t id = addUser("z@example.com", 100);
  // Once the store is closed every statement fails. This proves a zero delta returns success
  // without touching the database, while a charge and a refund each fail under their own operation
  // prefix.
  ASSERT_TRUE(store().Close());  // any statement would now fail
  EXPECT_TRUE(srv().addStorageUsed(id, 0));
  auto charge = srv().addStorageUsed(id, 1);
  ASSERT_FALSE(charge);
  EXPECT_EQ(charge.error().text(), "charge storage: sql: database is closed");
  EXPECT_EQ(srv().addStorageUsed(id, -1).error().text(), "refund storage: sql: database is closed");
  EXPECT_EQ(srv().countUsers().error().text(), "count users: sql: database is closed");
  // getUserByID reports the closed database under "scan user: ", not as ErrUserNotFound.
  EXPECT_EQ(srv().getUserByID(id).error().text(), "scan user: sql: database is closed");
}

// Both updates return ErrUserNotFound when no row has the id, unlike a refund through
// addStorageUsed.
TEST_F(UsersStore, FlagsAndPreferencesNeedAnExistingRow) {
  const int64_t id = addUser("f@example.com");
  ASSERT_TRUE(srv().setUserActive(id, false));
  EXPECT_FALSE(srv().getUserByID(id)->IsActive);
  ASSERT_TRUE(srv().setUserPreferences(id, R"({"a":1})"));
  EXPECT_EQ(srv().getUserByID(id)->PreferencesJSON, R"({"a":1})");
  EXPECT_TRUE(srv().setUserActive(9999, true).error().is(ErrUserNotFound));
  EXPECT_TRUE(srv().setUserPreferences(9999, "{}").error().is(ErrUserNotFound));
}

TEST_F(UsersStore, ListAllUsersIsOrderedAndWithoutHashes) {
  // With no users the result is an empty list that encodes as [] rather than null.
  auto empty = srv().listAllUsers();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(encodeJson(*empty), "[]");

  const int64_t b = addUser("b@example.com");
  const int64_t a = addUser("a@example.com");
  auto db = store().acquire();
  // Setting a's created_at to 5 makes it older than b, although a was inserted later and has the
  // higher id. The expected order a, b therefore rules out ordering by id or by insertion.
  ASSERT_TRUE(db.exec("UPDATE users SET created_at = 5 WHERE id = ?", a));
  auto list = srv().listAllUsers();
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, a);
  EXPECT_EQ((*list)[1].ID, b);
  // The listing leaves PasswordHash empty for every user.
  for (const auto& u : *list) EXPECT_EQ(u.PasswordHash, "");
}

}  // namespace
}  // namespace lumora
