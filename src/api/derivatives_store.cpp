// The database side of the EXIF and BlurHash steps: each writes what the
// imaging library read or computed into the photo row.
#include <sqlite3.h>

#include <variant>

#include "api/server.h"
#include "db/sqlite_error.h"
#include "imaging/derivatives.h"
#include "imaging/exif.h"

namespace lumora {
namespace {

// A statement prepared outside the connection's cache, for SQL whose shape
// (and number of parameters) varies from call to call.
Result<Stmt> prepareOnce(Lease& db, const std::string& sql) {
  if (!db.ok()) return fail(db.error());
  sqlite3* handle = db.connection()->handle();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error err = sqliteError(handle, rc);
    sqlite3_finalize(stmt);
    return fail(err);
  }
  return Stmt(stmt, nullptr);
}

}  // namespace

Status Server::extractExif(int64_t photoID, const std::string& originalPath) {
  auto fields = lumora::extractExif(originalPath);
  if (!fields) return fail(fields.error());
  auto assignments = exifAssignments(*fields);
  if (assignments.empty()) return ok();

  std::string sql = "UPDATE photos SET ";
  for (size_t i = 0; i < assignments.size(); ++i) {
    if (i > 0) sql += ", ";
    sql.append(assignments[i].column).append(" = ?");
  }
  sql += " WHERE id = ?";

  auto db = store_.acquire();
  auto stmt = prepareOnce(db, sql);
  if (!stmt) return fail(stmt.error());
  int index = 0;
  for (const auto& a : assignments) {
    Status bound = std::visit([&](const auto& v) { return stmt->bind(++index, v); }, a.value);
    if (!bound) return bound;
  }
  if (Status bound = stmt->bind(++index, photoID); !bound) return bound;
  auto done = stmt->step();
  if (!done) return fail(done.error());
  return ok();
}

Status Server::computeBlurhash(int64_t photoID, OriginalImage& original) {
  auto hash = lumora::computeBlurhash(original);
  if (!hash) return fail(hash.error());
  if (hash->empty()) return ok();
  auto db = store_.acquire();
  auto done = db.exec("UPDATE photos SET blurhash = ? WHERE id = ?", *hash, photoID);
  if (!done) return fail(done.error());
  return ok();
}

Status Server::computeBlurhash(int64_t photoID, const std::string& originalPath) {
  OriginalImage original(originalPath);
  return computeBlurhash(photoID, original);
}

}  // namespace lumora
