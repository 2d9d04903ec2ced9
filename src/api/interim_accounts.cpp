/*
 * Adjusts an account's counted storage and writes audit entries, each with a single statement on a
 * leased store connection.
 */
#include <ctime>

#include "api/server.h"

namespace lumora {

Status Server::addStorageUsed(int64_t userID, int64_t delta) {
  if (delta == 0) return ok();
  auto db = store_.acquire();
  // A charge applies only if usage stays within quota: with 900 used, a quota of 1000 and a delta
  // of 200 the total would be 1100, so no row changes.
  if (delta > 0) {
    auto changed = db.exec(
        "UPDATE users SET storage_used_bytes = storage_used_bytes + ? "
        "WHERE id = ? AND storage_used_bytes + ? <= storage_quota_bytes",
        delta, userID, delta);
    if (!changed) return fail(wrap("charge storage", changed.error()));
    // No row changes either when no user has this id, so that case also returns ErrOverQuota.
    if (*changed == 0) return fail(ErrOverQuota);
    return ok();
  }
  // A refund never takes usage below zero: 100 used with a delta of -150 stores 0.
  auto changed =
      db.exec("UPDATE users SET storage_used_bytes = MAX(0, storage_used_bytes + ?) WHERE id = ?",
              delta, userID);
  if (!changed) return fail(wrap("refund storage", changed.error()));
  return ok();
}

// The insert's result is discarded, so the caller never learns whether the audit row was written.
void Server::writeAudit(const Request& req, auditEntry e) {
  auto db = store_.acquire();
  auto ua = req.header("User-Agent");
  (void)db.exec(
      "INSERT INTO audit_log (ts, user_id, action, ref_type, ref_id, ip_address, user_agent, "
      "reason, metadata_json) VALUES (?, ?, ?, NULLIF(?, ''), ?, NULL, NULLIF(?, ''), "
      "NULLIF(?, ''), NULLIF(?, ''))",
      static_cast<int64_t>(std::time(nullptr)), e.UserID, e.Action, e.RefType, e.RefID,
      std::string(ua.value_or("")), e.Reason, e.Metadata);
}

}  // namespace lumora
