/*
 * Moves accounts between store rows and JSON. readUserRow reads columns by position in
 * kUserColumns order, and scanUser steps once and maps "no row" to ErrUserNotFound. toJson writes
 * every field except PasswordHash.
 */
#include "api/users.h"

namespace lumora {

void User::toJson(JsonWriter& w) const {
  w.beginObject()
      .field("id", ID)
      .field("email", Email)
      .field("display_name", DisplayName)
      .field("role", Role)
      .field("is_active", IsActive)
      .field("storage_quota_bytes", StorageQuotaBytes)
      .field("storage_used_bytes", StorageUsedBytes)
      .field("preferences_json", PreferencesJSON)
      .field("created_at", CreatedAt)
      .fieldOmitEmpty("last_login_at", LastLoginAt)
      .field("totp_enabled", TOTPEnabled)
      .fieldOmitEmpty("totp_enabled_at", TOTPEnabledAt)
      .endObject();
}

User readUserRow(const Stmt& row) {
  User u;
  // Indexes 0 to 12 must match kUserColumns. Columns 10 and 12 may be NULL and are read as
  // optionals.
  u.ID = row.i64(0);
  u.Email = row.text(1);
  u.PasswordHash = row.text(2);
  u.DisplayName = row.text(3);
  u.Role = row.text(4);
  u.IsActive = row.i64(5) != 0;
  u.StorageQuotaBytes = row.i64(6);
  u.StorageUsedBytes = row.i64(7);
  u.PreferencesJSON = row.text(8);
  u.CreatedAt = row.i64(9);
  u.LastLoginAt = row.optI64(10);
  u.TOTPEnabled = row.i64(11) != 0;
  u.TOTPEnabledAt = row.optI64(12);
  return u;
}

Result<User> scanUser(Stmt& stmt) {
  auto row = stmt.step();
  if (!row) return fail(row.error());
  // A successful step that yields no row means the query matched nothing.
  if (!*row) return fail(ErrUserNotFound);
  return readUserRow(stmt);
}

}  // namespace lumora
