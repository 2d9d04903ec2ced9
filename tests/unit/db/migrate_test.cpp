/*
 * Tests how Store::Migrate applies SQL files: it picks them by name, runs them in byte order,
 * applies each in its own transaction, records each in the migrations table and logs one line per
 * file applied. LogCapture swaps the process-wide log sink to collect those lines, and column and
 * snapshot read results back as text. Each fixture test gets a fresh database file in a temporary
 * folder, and the last test pins the built-in file list.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/embedded.h"
#include "core/log.h"
#include "db/migration_files.h"
#include "db/store.h"
#include "support/temp_dir.h"

namespace lumora {
namespace {

// The log lines written while it lives, without their date and time.
class LogCapture {
 public:
  // Clears what an earlier capture left before installing the sink; the destructor puts back the
  // default with nullptr.
  LogCapture() {
    lines().clear();
    setLogSink(&record);
  }
  ~LogCapture() { setLogSink(nullptr); }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu());
    return lines();
  }

 private:
  // Storage is static because the sink is a plain function with no object to hold state; the mutex
  // guards it against log calls from other threads.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> all;
    return all;
  }
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static void record(std::string_view full) {
    // Drops the fixed-width date and time prefix by its length, 20 characters, and the trailing
    // newline, leaving for example "[db] applying migration 001_initial.sql".
    std::string line(full.substr(std::string_view("2006/01/02 15:04:05 ").size()));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard lock(mu());
    lines().push_back(line);
  }
};

// Returns column 0 of each row as text. A failing query or step is recorded as a test failure, and
// the rows read before it are still returned.
std::vector<std::string> column(Store& store, std::string_view sql) {
  std::vector<std::string> out;
  Lease db = store.acquire();
  auto stmt = db.query(sql);
  EXPECT_TRUE(stmt) << stmt.error().text();
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << row.error().text();
    if (!row || !*row) break;
    out.push_back(stmt->text(0));
  }
  return out;
}

// Everything a migration could change, as text.
std::vector<std::string> snapshot(Store& store) {
  // Timestamps are included, so a rerun that re-stamped applied_at or updated_at would show up as
  // a difference.
  auto schema = column(store,
                       "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') "
                       "FROM sqlite_master ORDER BY name");
  for (auto& row : column(store, "SELECT name || ' ' || applied_at FROM migrations ORDER BY name"))
    schema.push_back(row);
  for (auto& row : column(store,
                          "SELECT key || ' ' || version || ' ' || updated_at "
                          "FROM platform_settings ORDER BY key"))
    schema.push_back(row);
  return schema;
}

class Migrations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::Open(dir_.file("lumora.db"));
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = std::move(*opened);
  }
  Store& store() { return *store_; }

  TempDir dir_;
  std::unique_ptr<Store> store_;
};

// Numbering jumps from 007 to 010; order comes from byte comparison of the names, not from
// consecutive numbers.
const std::vector<std::string> kFiles = {
    "001_initial.sql",      "002_public_and_watermark.sql",
    "003_share_tokens.sql", "004_2fa.sql",
    "005_archive.sql",      "006_backups.sql",
    "007_search_fts.sql",   "010_album_default_location.sql",
};

TEST_F(Migrations, AFreshDatabaseGetsEveryFileInOrder) {
  LogCapture log;
  auto done = store().Migrate();
  ASSERT_TRUE(done) << done.error().text();

  std::vector<std::string> expected;
  for (const auto& f : kFiles) expected.push_back("[db] applying migration " + f);
  EXPECT_EQ(log.taken(), expected);
  // Rowid order is insertion order, so this shows the files were recorded in the order they were
  // applied.
  EXPECT_EQ(column(store(), "SELECT name FROM migrations ORDER BY rowid"), kFiles);
  EXPECT_EQ(column(store(), "SELECT DISTINCT typeof(applied_at) FROM migrations"),
            std::vector<std::string>{"integer"});

  // The migrations also seed two settings rows at version 1, with no updating user.
  EXPECT_EQ(column(store(),
                   "SELECT key || ' ' || version || ' ' || typeof(updated_at) || ' ' || "
                   "typeof(updated_by_user_id) || ' ' || value_json "
                   "FROM platform_settings ORDER BY key"),
            (std::vector<std::string>{
                R"(backup_schedule 1 integer null {"enabled":false,"frequency":"daily","hour":3,)"
                R"("weekly_day":0,"monthly_day":1,"retention":7})",
                R"(watermark 1 integer null {"enabled":false,"mode":"view_and_download",)"
                R"("type":"text","text":"© lumora","opacity":0.35,"position":"br",)"
                R"("scale_pct":12,"padding_pct":3})",
            }));
}

TEST_F(Migrations, ARerunWritesNothingAndChangesNothing) {
  ASSERT_TRUE(store().Migrate());
  auto before = snapshot(store());
  LogCapture log;
  ASSERT_TRUE(store().Migrate());
  EXPECT_TRUE(log.taken().empty());
  EXPECT_EQ(snapshot(store()), before);
}

// 002 creates b before its second statement fails. Since b is absent afterwards, the whole file
// was rolled back, while 001 stays committed and 003 is never tried, as the log confirms.
TEST_F(Migrations, AFailingFileIsRolledBackWholeAndNotRecorded) {
  const EmbeddedFile files[] = {
      {"001_a.sql", "CREATE TABLE a (x INTEGER); INSERT INTO a VALUES (1);"},
      {"002_b.sql", "CREATE TABLE b (x INTEGER);\nINSERT INTO missing VALUES (1);"},
      {"003_c.sql", "CREATE TABLE c (x INTEGER);"},
  };
  LogCapture log;
  auto done = store().Migrate(files);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "apply migration 002_b.sql: no such table: missing");
  EXPECT_EQ(log.taken(), (std::vector<std::string>{"[db] applying migration 001_a.sql",
                                                   "[db] applying migration 002_b.sql"}));
  EXPECT_EQ(column(store(), "SELECT name FROM migrations"), std::vector<std::string>{"001_a.sql"});
  EXPECT_EQ(column(store(), "SELECT name FROM sqlite_master WHERE name IN ('a', 'b', 'c')"),
            std::vector<std::string>{"a"});
  EXPECT_EQ(column(store(), "SELECT x FROM a"), std::vector<std::string>{"1"});
}

TEST_F(Migrations, PicksSqlFilesOfTheFolderInByteOrder) {
  // Unsorted on purpose; the entries that are not migrations would fail if run.
  const EmbeddedFile files[] = {
      {"a9.sql", "INSERT INTO seen VALUES ('9');"},
      {"README.md", "not sql"},
      {"old/a1.sql", "not sql"},
      {"a5.SQL", "not sql"},
      {"a10.sql", "INSERT INTO seen VALUES ('10');"},
      {"a0.sql", "CREATE TABLE seen (what TEXT);"},
  };
  auto done = store().Migrate(files);
  ASSERT_TRUE(done) << done.error().text();
  // Only lower-case .sql names at the top level are run. Byte order puts a10 before a9, so '10' is
  // inserted first.
  EXPECT_EQ(column(store(), "SELECT what FROM seen ORDER BY rowid"),
            (std::vector<std::string>{"10", "9"}));
  EXPECT_EQ(column(store(), "SELECT name FROM migrations ORDER BY rowid"),
            (std::vector<std::string>{"a0.sql", "a10.sql", "a9.sql"}));
}

TEST_F(Migrations, AppliesANewFileThatSortsBeforeAppliedOnes) {
  const EmbeddedFile later[] = {
      {"002_second.sql", "CREATE TABLE seen (what TEXT); INSERT INTO seen VALUES ('second');"},
  };
  ASSERT_TRUE(store().Migrate(later));
  const EmbeddedFile both[] = {
      {"001_first.sql", "INSERT INTO seen VALUES ('first');"},
      {"002_second.sql", "INSERT INTO seen VALUES ('second again');"},
  };
  LogCapture log;
  ASSERT_TRUE(store().Migrate(both));
  // 002 is already recorded, so its new content is not run; only the missing 001 is applied, even
  // though it sorts first.
  EXPECT_EQ(log.taken(), std::vector<std::string>{"[db] applying migration 001_first.sql"});
  EXPECT_EQ(column(store(), "SELECT what FROM seen ORDER BY rowid"),
            (std::vector<std::string>{"second", "first"}));
}

TEST_F(Migrations, IgnoresRecordsOfFilesItDoesNotHave) {
  ASSERT_TRUE(store().Migrate());
  {
    Lease db = store().acquire();
    ASSERT_TRUE(db.exec("INSERT INTO migrations (name, applied_at) VALUES ('999_gone.sql', 1)"));
  }
  LogCapture log;
  ASSERT_TRUE(store().Migrate());
  EXPECT_TRUE(log.taken().empty());
  // Eight built-in files plus the injected record.
  EXPECT_EQ(column(store(), "SELECT COUNT(*) FROM migrations"), std::vector<std::string>{"9"});
}

TEST_F(Migrations, ReportsAClosedStore) {
  ASSERT_TRUE(store().Close());
  auto done = store().Migrate();
  ASSERT_FALSE(done);
  // The first step, creating the migrations table, names itself in the error prefix.
  EXPECT_EQ(done.error().text(), "create migrations table: sql: database is closed");
}

TEST(MigrationFiles, AreTheEightSchemaFiles) {
  std::vector<std::string> names;
  for (const auto& f : migrationFiles()) names.emplace_back(f.name);
  EXPECT_EQ(names, kFiles);
}

}  // namespace
}  // namespace lumora
