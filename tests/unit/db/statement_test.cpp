/*
 * Exercises the prepared-statement layer that a Lease exposes. It covers binding C++ values to SQL
 * parameters, reading columns back, and reusing prepared statements per connection. It also checks
 * how prepare, bind and step failures surface as errors that carry SQLite's message and extended
 * code. Each test takes a Lease from the fixture's store and works on the fixture's schema. The
 * roundTrip helper drives the bind checks: it asks SQLite for typeof and a text cast of one bound
 * parameter, so the assertions see the storage class SQLite recorded rather than the C++ type.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite_error.h"
#include "db/store.h"
#include "support/store_fixture.h"

namespace lumora {
namespace {

class Statements : public StoreTest {};

// Binds one value, then reads back SQLite's type name and text for it.
template <class T>
std::pair<std::string, std::string> roundTrip(Lease& db, const T& value) {
  // ?1 is used twice, so one bound value feeds both columns; the statement takes exactly one
  // parameter, which matches the single argument passed.
  auto stmt = db.query("SELECT typeof(?1), CAST(?1 AS TEXT)", value);
  EXPECT_TRUE(stmt) << stmt.error().text();
  // On failure the pair is two empty strings, so the caller's EXPECT_EQ also fails and prints the
  // input.
  if (!stmt) return {};
  auto row = stmt->step();
  // step yields an expected-of-bool: the outer check catches an error, and the inner one checks
  // whether a row came back.
  EXPECT_TRUE(row && *row);
  // A NULL cast to TEXT reads back as an empty string, which is why the null cases expect "" in
  // the second slot.
  return {stmt->text(0), stmt->text(1)};
}

TEST_F(Statements, BindsEachSupportedType) {
  using P = std::pair<std::string, std::string>;
  Lease db = store().acquire();
  EXPECT_EQ(roundTrip(db, 42), (P{"integer", "42"}));
  // The largest int64 comes back exactly, so integers are bound at 64 bits, not narrowed to int.
  EXPECT_EQ(roundTrip(db, std::numeric_limits<int64_t>::max()),
            (P{"integer", "9223372036854775807"}));
  EXPECT_EQ(roundTrip(db, 0.5), (P{"real", "0.5"}));
  // SQLite has no boolean storage class; bools arrive as integers 0 and 1.
  EXPECT_EQ(roundTrip(db, true), (P{"integer", "1"}));
  EXPECT_EQ(roundTrip(db, false), (P{"integer", "0"}));
  EXPECT_EQ(roundTrip(db, std::string("héllo")), (P{"text", "héllo"}));
  EXPECT_EQ(roundTrip(db, std::string_view("view")), (P{"text", "view"}));
  // A default-constructed string_view has a null data pointer, yet it must still bind as
  // zero-length text.
  EXPECT_EQ(roundTrip(db, std::string_view()), (P{"text", ""}));  // empty, not NULL
  EXPECT_EQ(roundTrip(db, "literal"), (P{"text", "literal"}));
  const char* none = nullptr;
  // A null const char* binds as SQL NULL, unlike the empty string_view above.
  EXPECT_EQ(roundTrip(db, none), (P{"null", ""}));
  EXPECT_EQ(roundTrip(db, nullptr), (P{"null", ""}));
  // An empty optional binds NULL; an engaged one binds its contained value under that type's own
  // rules.
  EXPECT_EQ(roundTrip(db, std::optional<int64_t>()), (P{"null", ""}));
  EXPECT_EQ(roundTrip(db, std::optional<int64_t>(7)), (P{"integer", "7"}));
  EXPECT_EQ(roundTrip(db, std::optional<std::string>("x")), (P{"text", "x"}));
}

// Text must be bound and read by length, not by NUL termination: the three-byte value "a\0b" would
// come back as "a" if either side stopped at the first zero byte.
TEST_F(Statements, TextKeepsEmbeddedNulBytes) {
  Lease db = store().acquire();
  auto stmt = db.query("SELECT ?", std::string("a\0b", 3));
  ASSERT_TRUE(stmt && *stmt->step());
  EXPECT_EQ(stmt->text(0), std::string("a\0b", 3));
}

// The opt accessors give nullopt for a NULL column, while text and i64 read the same NULL as ""
// and 0.
TEST_F(Statements, ReadsNullAsEmptyOptionals) {
  Lease db = store().acquire();
  auto stmt = db.query("SELECT NULL, 3, 2.5, 'x'");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_TRUE(stmt->isNull(0));
  EXPECT_EQ(stmt->optI64(0), std::nullopt);
  EXPECT_EQ(stmt->optF64(0), std::nullopt);
  EXPECT_EQ(stmt->optText(0), std::nullopt);
  EXPECT_EQ(stmt->text(0), "");
  EXPECT_EQ(stmt->i64(0), 0);
  EXPECT_FALSE(stmt->isNull(1));
  EXPECT_EQ(stmt->optI64(1), 3);
  EXPECT_EQ(stmt->optF64(2), 2.5);
  EXPECT_EQ(stmt->optText(3), "x");
  EXPECT_EQ(stmt->columnCount(), 4);
  // Stepping past the only row reports "no row" as a value, not as an error.
  EXPECT_FALSE(*stmt->step());
}

// When a query is dropped halfway through its rows, its statement still returns to the cache reset
// and unbound. The next identical SQL reuses that handle. While the cached handle is in use, the
// same SQL gets a separate statement, so the two cursors advance independently.
TEST_F(Statements, PreparesOncePerConnectionAndComesBackClean) {
  Lease db = store().acquire();
  constexpr std::string_view kSql = "SELECT value FROM json_each(?)";
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = db.query(kSql, "[1,2,3]");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());  // left in the middle of its rows
    // The raw handle is kept past the wrapper's scope so the cached statement can be inspected
    // directly.
    first = stmt->handle();
  }
  // sqlite3_stmt_busy is nonzero between a step that returned a row and the next reset; false here
  // shows the wrapper reset the statement when it went out of scope.
  EXPECT_FALSE(sqlite3_stmt_busy(first));  // reset
  char* expanded = sqlite3_expanded_sql(first);
  // sqlite3_expanded_sql prints bound values inline; NULL shows the old argument was cleared as
  // well, so it cannot carry into the next use.
  EXPECT_STREQ(expanded, "SELECT value FROM json_each(NULL)");  // unbound
  sqlite3_free(expanded);

  auto again = db.query(kSql, "[4,5]");
  ASSERT_TRUE(again);
  // The same handle means the SQL was not prepared again.
  EXPECT_EQ(again->handle(), first);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->i64(0), 4);

  // The same SQL while the cached statement is busy: a private copy.
  auto nested = db.query(kSql, "[9]");
  ASSERT_TRUE(nested);
  // A different handle, because the cached one is still mid-iteration inside again.
  EXPECT_NE(nested->handle(), first);
  ASSERT_TRUE(*nested->step());
  EXPECT_EQ(nested->i64(0), 9);
  // again resumes at its second row, 5, after nested ran, so the two statements share no cursor
  // state.
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->i64(0), 5);
}

TEST_F(Statements, RefusesMisusedSql) {
  Lease db = store().acquire();
  auto count = db.query("SELECT ?, ?", 1);
  ASSERT_FALSE(count);
  // The argument count is checked against the statement's parameter count before binding, and the
  // message names both numbers.
  EXPECT_EQ(count.error().text(), "bind: statement takes 2 arguments, got 1");

  auto two = db.query("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  // sqlite3_prepare compiles only the first statement and hands back the rest, so leftover SQL is
  // treated as an error rather than being skipped.
  EXPECT_EQ(two.error().text(), "prepare: more than one statement in SQL text");
  // Whitespace and a comment after the one statement do not count as a second statement.
  EXPECT_TRUE(db.query("SELECT 1;  -- trailing comment\n"));

  auto bad = db.query("SELEC 1");
  ASSERT_FALSE(bad);
  // Syntax errors keep SQLite's own message with no prefix, together with the plain SQLITE_ERROR
  // code.
  EXPECT_EQ(bad.error().text(), "near \"SELEC\": syntax error");
  EXPECT_EQ(bad.error().code(), SQLITE_ERROR);
}

TEST_F(Statements, ExecReportsChangesAndLastInsertId) {
  Lease db = store().acquire();
  ASSERT_TRUE(db.exec("INSERT INTO tags (name, created_at) VALUES (?, 1)", "a"));
  // lastInsertId reads the rowid of the connection's most recent insert.
  int64_t id = db.lastInsertId();
  EXPECT_GT(id, 0);
  ASSERT_TRUE(db.exec("INSERT INTO tags (name, created_at) VALUES (?, 1)", "b"));
  // The second insert gets the next rowid, id + 1.
  EXPECT_EQ(db.lastInsertId(), id + 1);
  auto changed = db.exec("UPDATE tags SET use_count = use_count + 1");
  ASSERT_TRUE(changed);
  // exec returns the number of changed rows: the UPDATE touched both tags.
  EXPECT_EQ(*changed, 2);
}

TEST_F(Statements, ConstraintFailuresCarryMessageAndCode) {
  ASSERT_GT(insertUser("ann@example.com"), 0);
  Lease db = store().acquire();
  // This email differs from the stored one only in letter case, yet it still fails UNIQUE, so
  // users.email uniqueness ignores case.
  auto dup = db.exec(
      "INSERT INTO users (email, password_hash, display_name, role, created_at) "
      "VALUES ('ANN@example.com', 'x', 'Ann', 'user', 1)");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "UNIQUE constraint failed: users.email");
  EXPECT_EQ(dup.error().code(), SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_TRUE(isUniqueViolation(dup.error()));
  // wrap adds context text, but the classification helpers must still see the underlying
  // constraint code.
  Error wrapped = wrap("insert user", dup.error());
  EXPECT_TRUE(isUniqueViolation(wrapped));
  EXPECT_TRUE(isConstraintError(wrapped));

  // The test expects a 'watermark' setting to exist already; a clash on this key is also classed
  // as a unique violation.
  auto pk = db.exec(
      "INSERT INTO platform_settings (key, value_json, updated_at) "
      "VALUES ('watermark', '{}', 1)");
  ASSERT_FALSE(pk);
  EXPECT_TRUE(isUniqueViolation(pk.error()));

  auto missing = db.exec("INSERT INTO tags (name, created_at) VALUES (NULL, 1)");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "NOT NULL constraint failed: tags.name");
  EXPECT_TRUE(isConstraintError(missing.error()));
  // NOT NULL is a constraint error but not a unique violation, so the two predicates are distinct.
  EXPECT_FALSE(isUniqueViolation(missing.error()));

  // No user 999 exists, and foreign keys are enforced, so the insert is refused; SQLite's message
  // names no column here.
  auto orphan =
      db.exec("INSERT INTO albums (owner_user_id, name, created_at) VALUES (999, 'a', 1)");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().text(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(orphan.error().code(), SQLITE_CONSTRAINT_FOREIGNKEY);
}

TEST_F(Statements, StepErrorsCarryTheFailingStepsMessage) {
  Lease db = store().acquire();
  // The bound array holds two JSON strings, "{}" and "{"; json_extract parses each value in turn,
  // so row one succeeds and row two fails.
  auto stmt = db.query("SELECT json_extract(value, '$.a') FROM json_each(?)", R"(["{}", "{"])");
  ASSERT_TRUE(stmt);
  auto first = stmt->step();
  ASSERT_TRUE(first && *first);
  auto second = stmt->step();
  ASSERT_FALSE(second);
  // The error carries the failing step's own message rather than a generic step failure.
  EXPECT_EQ(second.error().text(), "malformed JSON");
}

TEST_F(Statements, ScriptStopsAtTheFirstFailure) {
  Lease db = store().acquire();
  // 'one' is inserted, then the second statement fails at prepare, so the third never runs.
  auto prepareFails = db.execScript(
      "INSERT INTO tags (name, created_at) VALUES ('one', 1);\n"
      "INSERT INTO nowhere VALUES (1);\n"
      "INSERT INTO tags (name, created_at) VALUES ('two', 1);");
  ASSERT_FALSE(prepareFails);
  EXPECT_EQ(prepareFails.error().text(), "no such table: nowhere");

  // 'ONE' clashes with 'one', because tags.name uniqueness ignores case. 'three' has already been
  // inserted by then, and 'four' is never reached.
  auto stepFails = db.execScript(
      "INSERT INTO tags (name, created_at) VALUES ('three', 1);\n"
      "INSERT INTO tags (name, created_at) VALUES ('ONE', 1);\n"
      "INSERT INTO tags (name, created_at) VALUES ('four', 1);");
  ASSERT_FALSE(stepFails);
  EXPECT_EQ(stepFails.error().text(), "UNIQUE constraint failed: tags.name");

  // Only the rows inserted before each failure remain: statements run one by one with no enclosing
  // transaction rolling them back.
  EXPECT_EQ(queryText("SELECT GROUP_CONCAT(name, ',') FROM (SELECT name FROM tags ORDER BY id)"),
            "one,three");
  // A script that is only whitespace and a comment succeeds and does nothing.
  EXPECT_TRUE(db.execScript("  -- nothing but a comment\n  "));
}

}  // namespace
}  // namespace lumora
