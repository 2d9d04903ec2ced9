#include "db/connection.h"

#include <climits>

#include "db/sqlite_error.h"

namespace lumora {
namespace {

// Statements beyond this many per connection are prepared for one use only, so
// that SQL built at run time cannot grow the cache without bound.
constexpr size_t kMaxCachedStatements = 256;

constexpr int kBusyTimeoutMs = 30000;

constexpr std::string_view kSettings =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA synchronous = NORMAL;";

bool tooLong(std::string_view sql) {
  return sql.size() > static_cast<size_t>(INT_MAX);
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  // One thread uses a connection at a time, so SQLite's per-connection mutex is not needed.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error err = sqliteError(db, rc);
    sqlite3_close(db);
    return fail(err);
  }
  std::unique_ptr<Connection> conn(new Connection(db));
  sqlite3_extended_result_codes(db, 1);
  // Set before the pragmas so that switching to WAL waits out other writers.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (auto st = conn->execScript(kSettings); !st) return fail(st.error());
  return conn;
}

Connection::~Connection() {
  (void)close();
}

Result<Stmt> Connection::prepare(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second.inUse) {
    it->second.inUse = true;
    return Stmt(it->second.stmt, &it->second.inUse);
  }
  if (tooLong(sql)) return fail("prepare: statement too long");
  // A statement already busy (the same SQL used again while its rows are read)
  // gets a private copy.
  bool cacheIt = it == cache_.end() && cache_.size() < kMaxCachedStatements;
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              cacheIt ? SQLITE_PREPARE_PERSISTENT : 0, &raw, &tail);
  if (rc != SQLITE_OK) return fail(sqliteError(db_, rc));
  if (raw == nullptr) return fail("prepare: no statement in SQL text");

  // Text after the first statement would be silently ignored: refuse it.
  const char* end = sql.data() + sql.size();
  sqlite3_stmt* extra = nullptr;
  rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &extra, nullptr);
  sqlite3_finalize(extra);
  if (rc != SQLITE_OK || extra != nullptr) {
    sqlite3_finalize(raw);
    return fail("prepare: more than one statement in SQL text");
  }

  if (!cacheIt) return Stmt(raw, nullptr);
  auto slot = cache_.emplace(std::string(sql), Cached{raw, true}).first;
  return Stmt(raw, &slot->second.inUse);
}

Result<int64_t> Connection::runToEnd(Stmt& stmt) {
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) break;
  }
  return static_cast<int64_t>(sqlite3_changes64(db_));
}

Status Connection::execScript(std::string_view script) {
  if (tooLong(script)) return fail("exec script: script too long");
  const char* pos = script.data();
  const char* end = pos + script.size();
  while (pos < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, pos, static_cast<int>(end - pos), &raw, &tail);
    if (rc != SQLITE_OK) return fail(sqliteError(db_, rc));
    if (raw == nullptr || tail == pos) {  // only blanks or comments remain
      sqlite3_finalize(raw);
      break;
    }
    Stmt stmt(raw, nullptr);
    if (auto done = runToEnd(stmt); !done) return fail(done.error());
    pos = tail;
  }
  return ok();
}

Status Connection::close() {
  if (db_ == nullptr) return ok();
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
  cache_.clear();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    Error err = sqliteError(db_, rc);
    // Statements still open elsewhere: let SQLite free the handle once they finish.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return fail(err);
  }
  db_ = nullptr;
  return ok();
}

}  // namespace lumora
