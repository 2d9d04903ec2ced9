/*
 * Implements the StoreTest fixture. SetUp opens a Store at dbPath() in the per-test directory and
 * migrates it, and TearDown closes it. The query and insert helpers each acquire their own
 * connection and turn any SQL error into a gtest failure with a neutral return value.
 */
#include "support/store_fixture.h"

#include <type_traits>

#include "core/log.h"

namespace lumora {
namespace {

// The first row of `sql`, or a test failure.
template <class Read>
std::invoke_result_t<Read, Stmt&> firstColumn(Store& store, std::string_view sql, Read read) {
  // A failed prepare, a step error or an empty result fails the test and returns a
  // value-initialized result (0 or nullopt); only the first row is read, and any further rows are
  // ignored.
  auto db = store.acquire();
  auto stmt = db.query(sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error().text();
    return {};
  }
  auto row = stmt->step();
  if (!row || !*row) {
    ADD_FAILURE() << sql << ": " << (row ? std::string("no row") : row.error().text());
    return {};
  }
  return read(*stmt);
}

template <class... A>
int64_t insert(Store& store, std::string_view sql, const A&... args) {
  auto db = store.acquire();
  auto done = db.exec(sql, args...);
  if (!done) {
    ADD_FAILURE() << sql << ": " << done.error().text();
    return 0;
  }
  // The id is read on the same acquired connection that ran the insert.
  return db.lastInsertId();
}

}  // namespace

void StoreTest::SetUp() {
  auto opened = Store::Open(dbPath());
  ASSERT_TRUE(opened) << opened.error().text();
  store_ = std::move(*opened);
  // Every test migrates: its log lines would only be noise.
  setLogSink([](std::string_view) {});
  auto migrated = store_->Migrate();
  // The sink is reset before the assertion, because a failed ASSERT returns from SetUp and would
  // otherwise leave logging silenced for later tests.
  setLogSink(nullptr);
  ASSERT_TRUE(migrated) << migrated.error().text();
}

void StoreTest::TearDown() {
  // store_ is null when SetUp stopped before opening succeeded.
  if (store_) {
    auto closed = store_->Close();
    EXPECT_TRUE(closed) << closed.error().text();
    store_.reset();
  }
}

int64_t StoreTest::queryInt(std::string_view sql) {
  return firstColumn(*store_, sql, [](Stmt& s) { return s.i64(0); });
}

std::optional<std::string> StoreTest::queryText(std::string_view sql) {
  return firstColumn(*store_, sql, [](Stmt& s) { return s.optText(0); });
}

int64_t StoreTest::insertUser(std::string_view email) {
  return insert(*store_,
                "INSERT INTO users (email, password_hash, display_name, role, created_at) "
                "VALUES (?, 'x', 'Someone', 'user', 1)",
                email);
}

int64_t StoreTest::insertPhoto(int64_t ownerId, std::string_view filename,
                               std::optional<std::string> caption) {
  return insert(*store_,
                "INSERT INTO photos (owner_user_id, original_filename, storage_path_original, "
                "width_pixels, height_pixels, file_size_bytes, blurhash, caption, uploaded_at) "
                "VALUES (?, ?, 'originals/x.jpg', 4, 3, 100, 'LEHV6nWB2yk8', ?, 1)",
                ownerId, filename, caption);
}

int64_t StoreTest::insertAlbum(int64_t ownerId, std::string_view name) {
  return insert(*store_, "INSERT INTO albums (owner_user_id, name, created_at) VALUES (?, ?, 1)",
                ownerId, name);
}

}  // namespace lumora
