#include "db/sqlite_error.h"

namespace lumora {

Error sqliteError(sqlite3* db, int rc) {
  // sqlite3_errmsg describes the most recent call on the connection; when that
  // call succeeded it reads "not an error", so fall back to the code's own text.
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  if (msg == nullptr || sqlite3_errcode(db) == SQLITE_OK) msg = sqlite3_errstr(rc);
  return Error(msg, nullptr, rc);
}

Error sqliteCodeError(int rc) {
  return Error(sqlite3_errstr(rc), nullptr, rc);
}

bool isConstraintError(const Error& err) {
  return (err.code() & 0xff) == SQLITE_CONSTRAINT;
}

bool isUniqueViolation(const Error& err) {
  return err.code() == SQLITE_CONSTRAINT_UNIQUE || err.code() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

}  // namespace lumora
