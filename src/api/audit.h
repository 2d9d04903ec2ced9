// The audit log: one row per security-relevant or administrative action. Facts are
// captured on the request thread; the row is inserted in the background.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "db/store.h"
#include "http/request.h"

namespace lumora {

// What a handler records. Empty texts and absent numbers are stored as NULL.
struct auditEntry {
  // Initialised members, so that designated initialisers may leave any out.
  std::optional<int64_t> UserID = {};  // the acting user, when known
  std::string Action = {};             // "login", "admin.user.update", ...
  std::string RefType = {};            // "user", "invite", "photo", "album"
  std::optional<int64_t> RefID = {};
  std::string Reason = {};
  std::string Metadata = {};  // JSON text
};

// The facts writeAudit takes from the request, with the entry.
struct AuditRecord {
  int64_t ts = 0;
  std::string ipAddress;
  std::string userAgent;
  auditEntry entry;
};

// The client address for the log: the host of the request's remote address, or
// the whole address, trimmed, when it carries no port.
std::string clientIP(const Request& req);

AuditRecord captureAudit(const Request& req, auditEntry entry, int64_t now);

// One INSERT INTO audit_log.
Status insertAudit(Store& store, const AuditRecord& rec);

}  // namespace lumora
