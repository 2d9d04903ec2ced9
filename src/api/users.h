// The account record, its JSON form and the row reader shared by every user query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json_writer.h"
#include "db/statement.h"

namespace lumora {

inline const Sentinel ErrUserNotFound{"user not found"};
inline const Sentinel ErrOverQuota{"over storage quota"};

// 50 GiB, set explicitly by every path that creates an account.
inline constexpr int64_t kDefaultStorageQuotaBytes = 53687091200;
inline constexpr const char* kDefaultPreferencesJSON = "{}";

struct User {
  int64_t ID = 0;
  std::string Email;
  std::string DisplayName;
  std::string Role;  // "admin" or "user"
  bool IsActive = false;
  int64_t StorageQuotaBytes = 0;
  int64_t StorageUsedBytes = 0;
  std::string PreferencesJSON;  // a JSON object's text, sent as a JSON string
  int64_t CreatedAt = 0;
  std::optional<int64_t> LastLoginAt;
  bool TOTPEnabled = false;
  std::optional<int64_t> TOTPEnabledAt;
  std::string PasswordHash;  // never written to JSON

  void toJson(JsonWriter& w) const;
};

// The columns every single-user query reads, in scanUser's order.
inline constexpr const char* kUserColumns =
    "id, email, password_hash, display_name, role, is_active, storage_quota_bytes, "
    "storage_used_bytes, preferences_json, created_at, last_login_at, totp_enabled, "
    "totp_enabled_at";

// The current row of a statement over kUserColumns.
User readUserRow(const Stmt& row);

// Steps the statement once: its row as a User, ErrUserNotFound when there is none.
Result<User> scanUser(Stmt& stmt);

}  // namespace lumora
