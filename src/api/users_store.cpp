// Store operations on accounts: lookups, creation, flags, the storage quota,
// and the seeding of the first administrator.
#include <ctime>
#include <string>

#include "api/passwords.h"
#include "api/server.h"
#include "api/users.h"
#include "core/log.h"
#include "core/text.h"

namespace lumora {
namespace {

int64_t nowSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

// The trailing space lets each query append its WHERE clause directly.
const std::string kSelectUser = std::string("SELECT ") + kUserColumns + " FROM users ";

// A scan's error, wrapped unless it is the plain "no row".
Error wrapScan(const Error& err) {
  return err.is(ErrUserNotFound) ? err : wrap("scan user", err);
}

}  // namespace

Result<User> Server::getUserByEmail(std::string_view email) {
  auto db = store_.acquire();
  auto stmt = db.query(kSelectUser + "WHERE email = ? COLLATE NOCASE LIMIT 1", email);
  if (!stmt) return fail(wrapScan(stmt.error()));
  auto u = scanUser(*stmt);
  if (!u) return fail(wrapScan(u.error()));
  return u;
}

Result<User> Server::getUserByID(int64_t id) {
  auto db = store_.acquire();
  auto stmt = db.query(kSelectUser + "WHERE id = ? LIMIT 1", id);
  if (!stmt) return fail(wrapScan(stmt.error()));
  auto u = scanUser(*stmt);
  if (!u) return fail(wrapScan(u.error()));
  return u;
}

Result<int64_t> Server::countUsers() {
  auto db = store_.acquire();
  auto stmt = db.query("SELECT COUNT(1) FROM users");
  if (!stmt) return fail(wrap("count users", stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(wrap("count users", row.error()));
  // COUNT always yields a row, but a missing one is read as 0 users.
  return *row ? stmt->i64(0) : 0;
}

Result<int64_t> Server::createUser(const User& u) {
  auto db = store_.acquire();
  // New accounts always start with no inviter and zero bytes used. An empty PreferencesJSON is
  // stored as "{}".
  auto done = db.exec(
      "INSERT INTO users (email, password_hash, display_name, role, is_active, "
      "invited_by_user_id, storage_quota_bytes, storage_used_bytes, preferences_json, created_at) "
      "VALUES (?, ?, ?, ?, ?, NULL, ?, 0, ?, ?)",
      u.Email, u.PasswordHash, u.DisplayName, u.Role, u.IsActive, u.StorageQuotaBytes,
      u.PreferencesJSON.empty() ? std::string(kDefaultPreferencesJSON) : u.PreferencesJSON,
      nowSeconds());
  if (!done) return fail(wrap("insert user", done.error()));
  // The id is read on the same acquired connection that ran the insert.
  return db.lastInsertId();
}

Status Server::updateLastLogin(int64_t id) {
  auto db = store_.acquire();
  auto done = db.exec("UPDATE users SET last_login_at = ? WHERE id = ?", nowSeconds(), id);
  if (!done) return fail(wrap("update last_login_at", done.error()));
  return ok();
}

Result<std::vector<User>> Server::listAllUsers() {
  auto db = store_.acquire();
  // The same columns, with the hash left out at the source.
  auto stmt = db.query(
      "SELECT id, email, '', display_name, role, is_active, storage_quota_bytes, "
      "storage_used_bytes, preferences_json, created_at, last_login_at, totp_enabled, "
      "totp_enabled_at FROM users ORDER BY created_at ASC");
  if (!stmt) return fail(wrap("list users", stmt.error()));
  std::vector<User> users;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(wrap("rows", row.error()));
    if (!*row) break;
    users.push_back(readUserRow(*stmt));
  }
  return users;
}

Status Server::setUserActive(int64_t id, bool active) {
  auto db = store_.acquire();
  auto changed = db.exec("UPDATE users SET is_active = ? WHERE id = ?", active, id);
  if (!changed) return fail(wrap("set is_active", changed.error()));
  // Zero changed rows means no user has that id.
  if (*changed == 0) return fail(ErrUserNotFound);
  return ok();
}

Status Server::setUserPreferences(int64_t id, std::string_view prefs) {
  auto db = store_.acquire();
  auto changed = db.exec("UPDATE users SET preferences_json = ? WHERE id = ?", prefs, id);
  if (!changed) return fail(wrap("set preferences_json", changed.error()));
  if (*changed == 0) return fail(ErrUserNotFound);
  return ok();
}

Status Server::addStorageUsed(int64_t userID, int64_t delta) {
  // A zero delta touches nothing, so an unknown userID is not reported here.
  if (delta == 0) return ok();
  auto db = store_.acquire();
  if (delta > 0) {
    // The quota test and the addition are one statement, so parallel uploads
    // cannot pass the quota together. Written as a subtraction so that it
    // cannot overflow.
    auto changed = db.exec(
        "UPDATE users SET storage_used_bytes = storage_used_bytes + ?1 "
        "WHERE id = ?2 AND storage_used_bytes <= storage_quota_bytes - ?1",
        delta, userID);
    if (!changed) return fail(wrap("charge storage", changed.error()));
    if (*changed == 0) return fail(ErrOverQuota);
    return ok();
  }
  // Refunds clamp at zero: used 5 with delta -8 leaves 0. A refund for an unknown user changes
  // nothing and still returns ok.
  auto changed =
      db.exec("UPDATE users SET storage_used_bytes = MAX(0, storage_used_bytes + ?1) WHERE id = ?2",
              delta, userID);
  if (!changed) return fail(wrap("refund storage", changed.error()));
  return ok();
}

Status Server::Bootstrap(const std::string& email, const std::string& password,
                         const std::string& displayName) {
  auto count = countUsers();
  if (!count) return fail(wrap("bootstrap", count.error()));
  // Seeding runs only while the users table is empty, so restarts with the same settings are
  // no-ops.
  if (*count > 0) return ok();

  const std::string trimmedEmail(trimSpace(email));
  // Missing credentials only log, and the server still starts.
  if (trimmedEmail.empty() || password.empty()) {
    logLine(
        "[bootstrap] users table is empty AND no BOOTSTRAP_ADMIN_EMAIL/PASSWORD set — set those "
        "env vars and restart to seed the first admin");
    return ok();
  }
  std::string name(trimSpace(displayName));
  // The display name falls back to the trimmed email.
  if (name.empty()) name = trimmedEmail;

  auto hash = hashPassword(password);
  if (!hash) return fail(wrap("bootstrap: bcrypt", hash.error()));

  User u;
  u.Email = trimmedEmail;
  u.PasswordHash = std::move(*hash);
  u.DisplayName = std::move(name);
  u.Role = "admin";
  u.IsActive = true;
  u.StorageQuotaBytes = kDefaultStorageQuotaBytes;
  u.PreferencesJSON = kDefaultPreferencesJSON;
  auto id = createUser(u);
  if (!id) return fail(wrap("bootstrap: createUser", id.error()));
  logf("[bootstrap] seeded first admin · id=%d · email=%s · role=admin", *id, trimmedEmail);
  return ok();
}

}  // namespace lumora
