/*
 * Verifies the schema that the built-in migrations produce, using the StoreTest fixture and its
 * insert and query helpers. It covers the exact tables and indexes, column defaults, CHECK sets,
 * case-insensitive uniqueness, foreign-key cascades, backup job id allocation and the full-text
 * search index. Cascades extends the fixture with one row in each dependent table of a photo and
 * an album. SearchBackfill stops migration before 007, writes data, then applies the rest to test
 * how the search index is filled from existing rows.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "db/migration_files.h"
#include "db/sqlite_error.h"
#include "db/store.h"
#include "support/store_fixture.h"

namespace lumora {
namespace {

class Schema : public StoreTest {
 protected:
  // Returns column 0 of each row as text. The loop condition also ends at once when the query
  // itself failed, leaving an empty result.
  std::vector<std::string> column(std::string_view sql) {
    std::vector<std::string> out;
    Lease db = store().acquire();
    auto stmt = db.query(sql);
    EXPECT_TRUE(stmt) << stmt.error().text();
    while (stmt) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << row.error().text();
      if (!row || !*row) break;
      out.push_back(stmt->text(0));
    }
    return out;
  }

  // Turns the exec result into a Status but keeps the error, so callers can inspect both its text
  // and its SQLite code.
  Status exec(std::string_view sql) {
    Lease db = store().acquire();
    auto done = db.exec(sql);
    if (!done) return fail(done.error());
    return ok();
  }

  int64_t count(std::string_view table) {
    // The name is pasted into the SQL unquoted, so only literal table names belong here.
    return queryInt("SELECT COUNT(*) FROM " + std::string(table));
  }
};

TEST_F(Schema, HasExactlyTheTablesAndIndexes) {
  // search_fts_ shadow tables and sqlite_ internal tables are left out, so only tables the
  // migrations declare are compared.
  EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type = 'table' "
                   "AND name NOT LIKE 'search_fts_%' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{
                "album_permissions", "album_photos", "album_share_tokens", "album_tags", "albums",
                "audit_log", "backup_jobs", "invites", "migrations", "photo_tags", "photo_variants",
                "photos", "platform_settings", "search_fts", "tags", "user_photo_favorites",
                "user_recovery_codes", "user_watermark_settings", "users"}));
  // Indexes with NULL sql are the ones SQLite creates itself for UNIQUE and PRIMARY KEY
  // constraints, so this filter keeps only declared indexes.
  EXPECT_EQ(column("SELECT name || ' ' || tbl_name FROM sqlite_master WHERE type = 'index' "
                   "AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{
                "idx_album_perms_user album_permissions",
                "idx_album_photos_album album_photos",
                "idx_album_photos_photo album_photos",
                "idx_album_tags_album album_tags",
                "idx_album_tags_tag album_tags",
                "idx_albums_owner albums",
                "idx_albums_public_external albums",
                "idx_audit_action audit_log",
                "idx_audit_ts audit_log",
                "idx_audit_user audit_log",
                "idx_backup_jobs_started_at backup_jobs",
                "idx_backup_jobs_status backup_jobs",
                "idx_invites_email invites",
                "idx_invites_token invites",
                "idx_photo_tags_photo photo_tags",
                "idx_photo_tags_tag photo_tags",
                "idx_photos_camera_lens photos",
                "idx_photos_date_taken photos",
                "idx_photos_gps photos",
                "idx_photos_owner photos",
                "idx_photos_owner_active photos",
                "idx_photos_owner_archived photos",
                "idx_recovery_codes_user user_recovery_codes",
                "idx_share_tokens_active_token album_share_tokens",
                "idx_share_tokens_album album_share_tokens",
                "idx_tags_use_count tags",
                "idx_user_favs_photo user_photo_favorites",
                "idx_user_favs_user user_photo_favorites",
                "idx_variants_photo photo_variants",
            }));
  // Partial indexes: only the ones marked carry a condition.
  EXPECT_EQ(column("SELECT name FROM pragma_index_list('photos') WHERE partial = 1 ORDER BY name"),
            (std::vector<std::string>{"idx_photos_date_taken", "idx_photos_gps", "idx_photos_owner",
                                      "idx_photos_owner_active", "idx_photos_owner_archived"}));
}

// The raw inserts below use id 1, which relies on the fresh database giving the first user, photo
// and album id 1.
TEST_F(Schema, ColumnsCarryTheirDefaults) {
  int64_t user = insertUser("a@example.com");
  int64_t photo = insertPhoto(user, "a.jpg");
  int64_t album = insertAlbum(user, "Trip");
  ASSERT_TRUE(
      exec("INSERT INTO backup_jobs (status, trigger_kind, started_at) "
           "VALUES ('running', 'manual', 1)"));
  ASSERT_TRUE(exec("INSERT INTO user_watermark_settings (user_id, updated_at) VALUES (1, 1)"));
  ASSERT_TRUE(
      exec("INSERT INTO album_share_tokens (album_id, token, created_by_user_id, "
           "created_at) VALUES (1, 't', 1, 1)"));
  ASSERT_TRUE(user > 0 && photo > 0 && album > 0);

  // Each expected value is the listed defaults joined by spaces; a typeof of null means the column
  // defaults to NULL.
  EXPECT_EQ(column("SELECT is_active || ' ' || storage_quota_bytes || ' ' || storage_used_bytes "
                   "|| ' ' || preferences_json || ' ' || portfolio_mode || ' ' || totp_enabled "
                   "|| ' ' || typeof(totp_secret) FROM users"),
            std::vector<std::string>{"1 53687091200 0 {} 0 0 null"});
  EXPECT_EQ(column("SELECT mime_type || ' ' || typeof(archived_at) FROM photos"),
            std::vector<std::string>{"image/jpeg null"});
  EXPECT_EQ(column("SELECT is_public_within_platform || ' ' || default_sort || ' ' || "
                   "is_public_external || ' ' || typeof(default_city) FROM albums"),
            std::vector<std::string>{"0 date_taken 0 null"});
  // The sum of the four counters must be 0 on a newly started job.
  EXPECT_EQ(column("SELECT size_bytes + db_size_bytes + photos_size_bytes + photo_count "
                   "FROM backup_jobs"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(column("SELECT inherit_global || ' ' || value_json || ' ' || version "
                   "FROM user_watermark_settings"),
            std::vector<std::string>{"1 {} 1"});
  EXPECT_EQ(column("SELECT access_count FROM album_share_tokens"), std::vector<std::string>{"0"});
}

TEST_F(Schema, ChecksRejectValuesOutsideTheirSets) {
  int64_t user = insertUser("a@example.com");
  insertPhoto(user, "a.jpg");
  insertAlbum(user, "Trip");
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"INSERT INTO photo_variants (photo_id, size_label, format, width_pixels, height_pixels, "
       "file_size_bytes, storage_path, generated_at) VALUES (1, 'small', 'jpeg', 1, 1, 1, 'p', 1)",
       "CHECK constraint failed: size_label IN ('thumb', 'card', 'banner', 'full', 'hero')"},
      {"INSERT INTO photo_variants (photo_id, size_label, format, width_pixels, height_pixels, "
       "file_size_bytes, storage_path, generated_at) VALUES (1, 'thumb', 'gif', 1, 1, 1, 'p', 1)",
       "CHECK constraint failed: format IN ('jpeg', 'webp', 'avif')"},
      {"INSERT INTO albums (owner_user_id, name, default_sort, created_at) "
       "VALUES (1, 'x', 'name', 1)",
       "CHECK constraint failed: default_sort IN ('date_taken', 'date_added', 'custom')"},
      {"UPDATE users SET role = 'root'", "CHECK constraint failed: role IN ('admin', 'user')"},
      {"INSERT INTO album_permissions (album_id, user_id, role, granted_by_user_id, granted_at) "
       "VALUES (1, 1, 'own', 1, 1)",
       "CHECK constraint failed: role IN ('view', 'edit')"},
  };
  // Each value outside its set fails with SQLite's own message naming the CHECK expression. The
  // code is the extended SQLITE_CONSTRAINT_CHECK rather than the generic constraint code.
  for (const auto& c : cases) {
    auto done = exec(c.sql);
    ASSERT_FALSE(done) << c.sql;
    EXPECT_EQ(done.error().text(), c.message);
    EXPECT_EQ(done.error().code(), SQLITE_CONSTRAINT_CHECK);
  }
  // The last members of the size and format sets are accepted, so the rejections above are not
  // blanket failures of the insert.
  EXPECT_TRUE(
      exec("INSERT INTO photo_variants (photo_id, size_label, format, width_pixels, "
           "height_pixels, file_size_bytes, storage_path, generated_at) "
           "VALUES (1, 'hero', 'avif', 1, 1, 1, 'p', 1)"));
}

TEST_F(Schema, EmailsAndTagNamesAreUniqueIgnoringCase) {
  ASSERT_GT(insertUser("Ann@Example.com"), 0);
  Lease db = store().acquire();
  // Differs from the first address only in letter case, yet still collides.
  auto dup = db.exec(
      "INSERT INTO users (email, password_hash, display_name, role, created_at) "
      "VALUES ('ann@example.COM', 'x', 'Ann', 'user', 1)");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(isUniqueViolation(dup.error()));
  EXPECT_EQ(dup.error().text(), "UNIQUE constraint failed: users.email");

  ASSERT_TRUE(db.exec("INSERT INTO tags (name, created_at) VALUES ('Sea', 1)"));
  // Tag names follow the same case-insensitive rule.
  auto tag = db.exec("INSERT INTO tags (name, created_at) VALUES ('sEA', 1)");
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().text(), "UNIQUE constraint failed: tags.name");

  // Lookups by e-mail ignore case through the column's collation too.
  auto found = db.query("SELECT COUNT(*) FROM users WHERE email = ?", "ANN@EXAMPLE.COM");
  ASSERT_TRUE(found && *found->step());
  EXPECT_EQ(found->i64(0), 1);
}

// Builds an owner, a friend, a photo and an album, then links them through each join table with a
// single script. The friend is the user given view permission and the favorite.
class Cascades : public Schema {
 protected:
  void SetUp() override {
    Schema::SetUp();
    user_ = insertUser("owner@example.com");
    friend_ = insertUser("friend@example.com");
    photo_ = insertPhoto(user_, "a.jpg");
    album_ = insertAlbum(user_, "Trip");
    // Named arguments keep the ids in one place; tag id 1 is fixed so the later rows can point at
    // it.
    const std::string script = fmt::format(
        "INSERT INTO photo_variants (photo_id, size_label, format, width_pixels, height_pixels, "
        "  file_size_bytes, storage_path, generated_at) VALUES ({p}, 'thumb', 'jpeg', 1, 1, 1, "
        "'v', 1);"
        "INSERT INTO album_photos (album_id, photo_id, added_by_user_id, added_at) "
        "  VALUES ({a}, {p}, {u}, 1);"
        "INSERT INTO album_permissions (album_id, user_id, role, granted_by_user_id, granted_at) "
        "  VALUES ({a}, {f}, 'view', {u}, 1);"
        "INSERT INTO tags (id, name, created_at) VALUES (1, 'sea', 1);"
        "INSERT INTO photo_tags (photo_id, tag_id, applied_by_user_id, applied_at) "
        "  VALUES ({p}, 1, {u}, 1);"
        "INSERT INTO album_tags (album_id, tag_id, applied_by_user_id, applied_at) "
        "  VALUES ({a}, 1, {u}, 1);"
        "INSERT INTO album_share_tokens (album_id, token, created_by_user_id, created_at) "
        "  VALUES ({a}, 'tok', {u}, 1);"
        "INSERT INTO user_photo_favorites (user_id, photo_id, favorited_at) VALUES ({f}, {p}, 1);",
        fmt::arg("p", photo_), fmt::arg("a", album_), fmt::arg("u", user_), fmt::arg("f", friend_));
    Lease db = store().acquire();
    auto done = db.execScript(script);
    ASSERT_TRUE(done) << done.error().text();
  }

  // Row counts, in the order the tables are named.
  std::vector<int64_t> counts(std::initializer_list<std::string_view> tables) {
    std::vector<int64_t> out;
    for (auto t : tables) out.push_back(count(t));
    return out;
  }

  int64_t user_ = 0, friend_ = 0, photo_ = 0, album_ = 0;
};

TEST_F(Cascades, DeletingAnAlbumRemovesWhatHangsOnIt) {
  ASSERT_TRUE(exec("DELETE FROM albums"));
  EXPECT_EQ(counts({"album_photos", "album_permissions", "album_tags", "album_share_tokens"}),
            (std::vector<int64_t>{0, 0, 0, 0}));
  // Only the album-side links go; the photo, its tag link and the tag itself survive.
  EXPECT_EQ(counts({"photos", "photo_tags", "tags"}), (std::vector<int64_t>{1, 1, 1}));
}

TEST_F(Cascades, DeletingAPhotoRemovesWhatHangsOnIt) {
  ASSERT_TRUE(exec("DELETE FROM photos"));
  EXPECT_EQ(counts({"photo_variants", "album_photos", "photo_tags", "user_photo_favorites"}),
            (std::vector<int64_t>{0, 0, 0, 0}));
  // The album and its tag link survive the photo's removal.
  EXPECT_EQ(counts({"albums", "album_tags", "tags"}), (std::vector<int64_t>{1, 1, 1}));
}

TEST_F(Cascades, SoftDeletionRemovesNothing) {
  ASSERT_TRUE(exec("UPDATE photos SET deleted_at = 2"));
  ASSERT_TRUE(exec("UPDATE albums SET deleted_at = 2"));
  // deleted_at is an ordinary column: setting it causes no deletion, so every linked row remains.
  EXPECT_EQ(counts({"photo_variants", "album_photos", "album_permissions", "photo_tags",
                    "album_tags", "album_share_tokens", "user_photo_favorites"}),
            (std::vector<int64_t>{1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(Cascades, UsersInUseCannotBeDeleted) {
  // The friend still holds a permission and a favorite, and these references do not cascade, so
  // SQLite refuses the whole delete.
  auto done = exec("DELETE FROM users WHERE id = " + std::to_string(friend_));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "FOREIGN KEY constraint failed");
}

TEST_F(Schema, BackupJobIdsAreNeverReused) {
  ASSERT_TRUE(
      exec("INSERT INTO backup_jobs (status, trigger_kind, started_at) "
           "VALUES ('failed', 'manual', 1)"));
  ASSERT_TRUE(exec("DELETE FROM backup_jobs"));
  ASSERT_TRUE(
      exec("INSERT INTO backup_jobs (status, trigger_kind, started_at) "
           "VALUES ('running', 'manual', 2)"));
  // Plain rowid allocation would hand out 1 again once the table is empty; getting 2 shows the
  // highest id ever used is remembered.
  EXPECT_EQ(queryInt("SELECT id FROM backup_jobs"), 2);
}

TEST_F(Schema, SearchIndexStemsAndFoldsDiacritics) {
  ASSERT_TRUE(
      exec("INSERT INTO search_fts (kind, ref_id, text, city) "
           "VALUES ('photo', 7, 'Running by the sea', 'Zürich')"));
  // 'runs' finds 'Running', so words are reduced to stems both when indexed and when queried.
  EXPECT_EQ(column("SELECT ref_id FROM search_fts WHERE search_fts MATCH 'runs'"),
            std::vector<std::string>{"7"});
  // A city column filter in plain ASCII matches 'Zürich', so diacritics are removed.
  EXPECT_EQ(column("SELECT ref_id FROM search_fts WHERE search_fts MATCH 'city:zurich'"),
            std::vector<std::string>{"7"});
  // kind is stored for filtering only, never matched as text.
  EXPECT_TRUE(column("SELECT ref_id FROM search_fts WHERE search_fts MATCH 'photo'").empty());
  // Filtering on kind with a plain WHERE still works.
  EXPECT_EQ(column("SELECT ref_id FROM search_fts WHERE kind = 'photo'"),
            std::vector<std::string>{"7"});
}

// The index rebuild runs over data written before it: migrate up to 006,
// write rows, then apply the rest.
class SearchBackfill : public StoreTest {
 protected:
  void SetUp() override {
    auto opened = Store::Open(dbPath());
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = std::move(*opened);
    // String comparison keeps the names that sort before "007", which is 001 to 006; the size
    // check catches an early file being renamed or added.
    for (const auto& f : migrationFiles())
      if (f.name < std::string_view("007")) early_.push_back(f);
    ASSERT_EQ(early_.size(), 6u);
    // Migration stops after 006, so the rows the test writes next predate the search index
    // rebuild.
    migrate(early_);
  }

  void migrate(EmbeddedFiles files) {
    // A no-op sink keeps migration log lines out of the test output, then the default is restored.
    setLogSink([](std::string_view) {});
    auto done = store().Migrate(files);
    setLogSink(nullptr);
    ASSERT_TRUE(done) << done.error().text();
  }

  std::vector<std::string> rows() {
    std::vector<std::string> out;
    Lease db = store().acquire();
    // Each row comes out as eight columns joined by '|', with NULL spelled out, and photos come
    // before albums because kind sorts descending.
    auto stmt = db.query(
        "SELECT kind, ref_id, text, city, state, country, camera, lens FROM search_fts "
        "ORDER BY kind DESC, ref_id");
    EXPECT_TRUE(stmt);
    while (stmt && *stmt->step()) {
      std::string line;
      for (int i = 0; i < 8; ++i) {
        if (i > 0) line += '|';
        line += stmt->isNull(i) ? "NULL" : stmt->text(i);
      }
      out.push_back(line);
    }
    return out;
  }

  std::vector<EmbeddedFile> early_;
};

TEST_F(SearchBackfill, BuildsOneRowPerLivePhotoAndAlbum) {
  int64_t user = insertUser("a@example.com");
  // The third argument is the text that leads this photo's indexed row below.
  int64_t sunset = insertPhoto(user, "a.jpg", "Sunset");
  int64_t bare = insertPhoto(user, "b.jpg");
  int64_t gone = insertPhoto(user, "c.jpg", "Deleted");
  int64_t album = insertAlbum(user, "Coast");
  int64_t emptyAlbum = insertAlbum(user, "Plain");
  int64_t deletedAlbum = insertAlbum(user, "Old");
  {
    Lease db = store().acquire();
    auto done = db.execScript(fmt::format(
        "INSERT INTO tags (id, name, created_at) VALUES (1, 'sea', 1), (2, 'sky', 1);"
        "INSERT INTO photo_tags (photo_id, tag_id, applied_by_user_id, applied_at) "
        "  VALUES ({s}, 1, {u}, 1), ({s}, 2, {u}, 1);"
        "INSERT INTO album_tags (album_id, tag_id, applied_by_user_id, applied_at) "
        "  VALUES ({a}, 2, {u}, 1);"
        "UPDATE photos SET place_city = 'Nice', place_state = 'PACA', place_country = 'France', "
        "  exif_camera_model = 'X100V', exif_lens_model = '23mm' WHERE id = {s};"
        "UPDATE photos SET deleted_at = 5 WHERE id = {g};"
        "UPDATE albums SET description = 'Rocks', public_blurb = 'Windy' WHERE id = {a};"
        "UPDATE albums SET deleted_at = 5 WHERE id = {d};"
        // Stale rows of the first index form are dropped with it.
        "INSERT INTO search_fts (kind, ref_id, text) VALUES ('photo', 99, 'stale');",
        fmt::arg("s", sunset), fmt::arg("u", user), fmt::arg("a", album), fmt::arg("g", gone),
        fmt::arg("d", deletedAlbum)));
    ASSERT_TRUE(done) << done.error().text();
  }

  // Applying the remaining files rebuilds search_fts from the rows already present.
  migrate(migrationFiles());

  // Photo text joins title, file name and tag names, and fills the place and camera columns; a
  // photo without a title starts at its file name. Album text carries name, description, blurb and
  // the album's own tags, spacing included. The deleted photo, the deleted album and stale row 99
  // do not appear.
  EXPECT_EQ(rows(),
            (std::vector<std::string>{
                fmt::format("photo|{}|Sunset a.jpg sea sky|Nice|PACA|France|X100V|23mm", sunset),
                fmt::format("photo|{}|b.jpg|NULL|NULL|NULL|NULL|NULL", bare),
                fmt::format("album|{}|Coast Rocks  Windy sky|NULL|NULL|NULL|NULL|NULL", album),
                fmt::format("album|{}|Plain|NULL|NULL|NULL|NULL|NULL", emptyAlbum),
            }));
}

}  // namespace
}  // namespace lumora
