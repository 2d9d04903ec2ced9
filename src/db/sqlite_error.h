// SQLite failures as error values: the connection's message text and the
// extended result code (Error::code()).
#pragma once

#include <sqlite3.h>

#include "core/error.h"

namespace lumora {

// The message SQLite holds for the last failure on `db`, tagged with `rc`.
// Must be called right after the failing call, before anything else runs on `db`.
Error sqliteError(sqlite3* db, int rc);

// An error for a result code alone, when no connection is at hand.
Error sqliteCodeError(int rc);

// Any constraint failure: UNIQUE, CHECK, NOT NULL, FOREIGN KEY, PRIMARY KEY.
bool isConstraintError(const Error& err);

// A UNIQUE or PRIMARY KEY violation ("UNIQUE constraint failed: users.email").
bool isUniqueViolation(const Error& err);

}  // namespace lumora
