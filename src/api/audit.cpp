/*
 * Turns a handler's auditEntry into an audit_log row. writeAudit captures the time, client IP and
 * User-Agent on the calling thread through captureAudit, then posts the insert to the server's
 * background queue. A failed insert or a refused post is only logged, so the request never waits
 * on the insert and never fails because of it. The record is held by shared_ptr, so the queued
 * task keeps it alive after the request returns.
 */
#include "api/audit.h"

#include <ctime>

#include "api/server.h"
#include "core/log.h"
#include "core/text.h"
#include "http/middleware/client_ip.h"

namespace lumora {
namespace {

// Maps empty text to an absent value, which insertAudit passes to exec so the column is stored as
// NULL.
std::optional<std::string_view> nullIfEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return std::string_view(s);
}

}  // namespace

std::string clientIP(const Request& req) {
  const std::string& addr = req.ctx.remoteAddr;
  if (auto hp = splitHostPort(addr)) return std::string(hp->host);
  return std::string(trimSpace(addr));
}

AuditRecord captureAudit(const Request& req, auditEntry entry, int64_t now) {
  AuditRecord rec;
  rec.ts = now;
  rec.ipAddress = clientIP(req);
  // A missing User-Agent becomes "", which insertAudit then stores as NULL.
  rec.userAgent = std::string(req.header("User-Agent").value_or(""));
  rec.entry = std::move(entry);
  return rec;
}

Status insertAudit(Store& store, const AuditRecord& rec) {
  auto db = store.acquire();
  const auditEntry& e = rec.entry;
  auto done = db.exec(
      "INSERT INTO audit_log (ts, user_id, action, ref_type, ref_id, ip_address, user_agent, "
      "reason, metadata_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      rec.ts, e.UserID, nullIfEmpty(e.Action), nullIfEmpty(e.RefType), e.RefID,
      nullIfEmpty(rec.ipAddress), nullIfEmpty(rec.userAgent), nullIfEmpty(e.Reason),
      nullIfEmpty(e.Metadata));
  if (!done) return fail(done.error());
  return ok();
}

void Server::writeAudit(const Request& req, auditEntry entry) {
  auto rec = std::make_shared<AuditRecord>(
      captureAudit(req, std::move(entry), static_cast<int64_t>(std::time(nullptr))));
  // The lambda shares ownership of rec and also captures this, so the Server must outlive any
  // queued insert.
  auto insert = [this, rec] {
    if (auto st = insertAudit(store_, *rec); !st)
      logf("[audit] insert failed (action=%s): %s", rec->entry.Action, st.error().text());
  };
  // If the queue refuses the task, no row is written and only the log line records the action.
  if (auto queued = background_.post(insert); !queued)
    logf("[audit] insert failed (action=%s): %s", rec->entry.Action, queued.error().text());
}

}  // namespace lumora
