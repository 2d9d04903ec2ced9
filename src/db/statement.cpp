/*
 * Stmt wraps a sqlite3_stmt that is either private, and finalized on release, or borrowed from a
 * connection's cache, and then reset, cleared and marked free through cacheSlot_. Moves hand both
 * pointers over and empty the source, so exactly one object releases a statement. Binding,
 * stepping and column reads call SQLite directly, and failures become errors through sqliteError
 * with the statement's own connection handle.
 */
#include "db/statement.h"

#include <fmt/format.h>

#include <utility>

#include "db/sqlite_error.h"

namespace lumora {

Stmt::Stmt(Stmt&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cacheSlot_(std::exchange(other.cacheSlot_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back to the cache or is finalized before its pointers are
    // overwritten.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cacheSlot_ = std::exchange(other.cacheSlot_, nullptr);
  }
  return *this;
}

Stmt::~Stmt() {
  release();
}

void Stmt::release() {
  if (stmt_ == nullptr) return;
  if (cacheSlot_ != nullptr) {
    // Back to the cache clean: no open cursor (which would hold a read
    // snapshot), no leftover values for the next user.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *cacheSlot_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  // Clearing both pointers makes a second release a no-op, e.g. the destructor after a move.
  stmt_ = nullptr;
  cacheSlot_ = nullptr;
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqliteError(sqlite3_db_handle(stmt_), rc));
}

std::string Stmt::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (p == nullptr) return {};
  // sqlite3_column_bytes, called after sqlite3_column_text, gives the length of that text, so
  // embedded NUL bytes are kept.
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<int64_t> Stmt::optI64(int col) const {
  // NULL becomes nullopt instead of the 0 that i64 would return.
  if (isNull(col)) return std::nullopt;
  return i64(col);
}

std::optional<double> Stmt::optF64(int col) const {
  if (isNull(col)) return std::nullopt;
  return f64(col);
}

std::optional<std::string> Stmt::optText(int col) const {
  if (isNull(col)) return std::nullopt;
  return text(col);
}

Status Stmt::bindResult(int rc) {
  if (rc == SQLITE_OK) return ok();
  return fail(sqliteError(sqlite3_db_handle(stmt_), rc));
}

Status Stmt::bindNull(int index) {
  return bindResult(sqlite3_bind_null(stmt_, index));
}

Status Stmt::bindInt64(int index, int64_t v) {
  return bindResult(sqlite3_bind_int64(stmt_, index, v));
}

Status Stmt::bindDouble(int index, double v) {
  return bindResult(sqlite3_bind_double(stmt_, index, v));
}

Status Stmt::bindText(int index, std::string_view v) {
  // An empty view may carry a null data pointer, which SQLite would bind as NULL.
  const char* data = v.data() != nullptr ? v.data() : "";
  return bindResult(
      sqlite3_bind_text64(stmt_, index, data, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Stmt::bindCountError(int want, size_t got) {
  return fail(fmt::format("bind: statement takes {} arguments, got {}", want, got));
}

}  // namespace lumora
