// One SQLite connection with the process's fixed settings and its cache of
// prepared statements. Used by one thread at a time (through a Lease).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "db/statement.h"

namespace lumora {

class Connection {
 public:
  // Opens `path` (read-write, created when missing) and applies WAL,
  // busy_timeout 30000, foreign_keys ON and synchronous NORMAL.
  static Result<std::unique_ptr<Connection>> open(const std::string& path);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // The statement for `sql`, prepared once and reused; bound to `args`.
  // Reset and unbound when the returned Stmt is destroyed, which must happen
  // before the connection goes back to the pool.
  template <class... A>
  Result<Stmt> query(std::string_view sql, const A&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return stmt;
    if (auto st = stmt->bindAll(args...); !st) return fail(st.error());
    return stmt;
  }

  // Runs one statement to completion; the number of rows it changed.
  template <class... A>
  Result<int64_t> exec(std::string_view sql, const A&... args) {
    auto stmt = query(sql, args...);
    if (!stmt) return fail(stmt.error());
    return runToEnd(*stmt);
  }

  // Runs several statements in order; the first failure stops the script.
  Status execScript(std::string_view script);

  int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  bool inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
  sqlite3* handle() const { return db_; }

  // Finalizes the cached statements and closes the handle.
  Status close();

 private:
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
  };
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  explicit Connection(sqlite3* db) : db_(db) {}
  Result<Stmt> prepare(std::string_view sql);
  Result<int64_t> runToEnd(Stmt& stmt);

  sqlite3* db_;
  std::unordered_map<std::string, Cached, StringHash, std::equal_to<>> cache_;
};

}  // namespace lumora
