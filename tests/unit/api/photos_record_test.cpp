/*
 * Checks how a Photo and a PhotoVariant turn into JSON, how the archive filter word becomes an SQL
 * fragment, and how scanPhoto and scanPhotoRows read the 31 photo columns from a query. The JSON
 * tests pin the exact key order and show that optional fields appear only once set, while the
 * storage paths in both records stay out of the output. The scan tests run against the PhotosTest
 * fixture's store. Both column lists must yield identical records. A NULL in a required column is
 * a scan error whose prefix names the entry point, and an empty result is ErrPhotoNotFound.
 */
#include <gtest/gtest.h>

#include "photos_fixture.h"

namespace lumora {
namespace {

// Only the required fields are set at first, so the expected text is the minimal form; numeric
// required fields that were never assigned still come out as 0.
TEST(PhotoJson, RequiredFieldsAlwaysNullableOnlyWhenSet) {
  Photo p;
  p.ID = 7;
  p.OwnerUserID = 2;
  p.OriginalFilename = "a.jpg";
  // The path is set so that the expected output proves it is left out of the JSON.
  p.StoragePathOriginal = "/secret/originals/2/7.jpg";
  p.MimeType = "image/jpeg";
  p.Blurhash = "L00000fQfQfQfQfQfQfQfQfQfQfQ";
  p.UploadedAt = 1700000000;
  EXPECT_EQ(encodeJson(p),
            R"({"id":7,"owner_user_id":2,"original_filename":"a.jpg","width_pixels":0,)"
            R"("height_pixels":0,"file_size_bytes":0,"mime_type":"image/jpeg",)"
            R"("blurhash":"L00000fQfQfQfQfQfQfQfQfQfQfQ","uploaded_at":1700000000,)"
            R"("favorite_count":0})");

  // A set value is written even when it is zero or empty.
  p.Caption = "";
  // An empty Caption and an ExifISO of 0 are written because they are set, not because they are
  // non-zero. The output order differs from the assignment order: the shutter speed comes before
  // the ISO. This shows the encoder writes a fixed field order.
  p.ExifISO = 0;
  p.ExifGPSLat = -12.5;
  p.ExifShutterSpeed = 0.004;
  p.ArchivedAt = 5;
  p.OwnerDisplayName = "Ann";
  EXPECT_EQ(encodeJson(p),
            R"({"id":7,"owner_user_id":2,"original_filename":"a.jpg","width_pixels":0,)"
            R"("height_pixels":0,"file_size_bytes":0,"mime_type":"image/jpeg",)"
            R"("blurhash":"L00000fQfQfQfQfQfQfQfQfQfQfQ","caption":"",)"
            R"("exif_shutter_speed_secs":0.004,"exif_iso":0,"exif_gps_lat":-12.5,)"
            R"("uploaded_at":1700000000,"archived_at":5,"favorite_count":0,)"
            R"("owner_display_name":"Ann"})");
}

TEST(PhotoJson, VariantLeavesOutItsPath) {
  // In aggregate order this is id 1, photo id 2, label, format, 200 by 133 pixels, 999 bytes, path
  // and generated at 50; the path is the only member absent from the output.
  PhotoVariant v{1, 2, "thumb", "jpeg", 200, 133, 999, "/root/variants/2/thumb.jpg", 50};
  EXPECT_EQ(encodeJson(v),
            R"({"id":1,"photo_id":2,"size_label":"thumb","format":"jpeg","width_pixels":200,)"
            R"("height_pixels":133,"file_size_bytes":999,"generated_at":50})");
}

// Only the exact lowercase "all" drops the filter, and "archived" selects archived rows. Any other
// word, including "ALL" and the empty string, falls back to the active-only clause. Each non-empty
// fragment starts with a space and AND, so it can be appended to an existing WHERE.
TEST(ArchiveFilter, WhereClauses) {
  EXPECT_EQ(archiveWhereClause("all"), "");
  EXPECT_EQ(archiveWhereClause("archived"), " AND archived_at IS NOT NULL");
  EXPECT_EQ(archiveWhereClause("active"), " AND archived_at IS NULL");
  EXPECT_EQ(archiveWhereClause("ALL"), " AND archived_at IS NULL");
  EXPECT_EQ(archiveWhereClause(""), " AND archived_at IS NULL");
}

class PhotoScanTest : public PhotosTest {};

TEST_F(PhotoScanTest, BothColumnListsSelectTheSame31Values) {
  int64_t owner = addUser("a@x", "user", "Ann");
  int64_t id = addPhoto(owner, 123);
  // Two optional text columns get values so that the two scans are compared on non-empty text
  // there; owner_display_name, the last column, carries the name given to addUser.
  exec("UPDATE photos SET exif_software = 'sw', place_country = 'NZ' WHERE id = ?", id);

  auto db = store().acquire();
  auto plain = db.query("SELECT " + photoColumns() + " FROM photos");
  ASSERT_TRUE(plain) << plain.error().text();
  ASSERT_EQ(plain->columnCount(), 31);
  // These checks fix the positions scanPhoto relies on: id first, the shutter speed at index 14,
  // and archived_at, favorite_count and owner_display_name as the last three.
  EXPECT_STREQ(sqlite3_column_name(plain->handle(), 0), "id");
  EXPECT_STREQ(sqlite3_column_name(plain->handle(), 14), "exif_shutter_speed_secs");
  EXPECT_STREQ(sqlite3_column_name(plain->handle(), 28), "archived_at");
  EXPECT_STREQ(sqlite3_column_name(plain->handle(), 29), "favorite_count");
  EXPECT_STREQ(sqlite3_column_name(plain->handle(), 30), "owner_display_name");
  auto a = scanPhoto(*plain);
  ASSERT_TRUE(a) << a.error().text();

  // photoColumnsP is the same list qualified for a table aliased p. Equal JSON for the two records
  // shows that both lists select the same values in the same order.
  auto aliased = db.query("SELECT " + photoColumnsP() + " FROM photos p");
  ASSERT_TRUE(aliased) << aliased.error().text();
  auto b = scanPhoto(*aliased);
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(encodeJson(*a), encodeJson(*b));
  EXPECT_EQ(b->ExifSoftware, "sw");
  EXPECT_EQ(b->PlaceCountry, "NZ");
  EXPECT_EQ(b->OwnerDisplayName, "Ann");
}

TEST_F(PhotoScanTest, NullInARequiredColumnIsAScanError) {
  // 31 literal values; the caption (10th) may be NULL, the blurhash (9th) not.
  std::string values = "1, 2, 'f', 'p', 3, 4, 5, 'image/png', 'b', NULL";
  // The first ten literals end with the NULL caption. Sixteen NULLs then fill positions 11 through
  // 26. The tail adds uploaded_at 9 at position 27, two NULLs including archived_at,
  // favorite_count 0 and owner name 'n', for 31 in all.
  for (int i = 10; i < 26; ++i) values += ", NULL";
  values += ", 9, NULL, NULL, 0, 'n'";
  auto db = store().acquire();

  auto good = db.query("SELECT " + values);
  ASSERT_TRUE(good);
  auto ok = scanPhoto(*good);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_FALSE(ok->Caption);
  EXPECT_EQ(ok->UploadedAt, 9);

  std::string broken = values;
  // The literal 'b' occurs once in the text, so this swaps exactly the 9th value, the blurhash,
  // for NULL.
  broken.replace(broken.find("'b'"), 3, "NULL");
  auto single = db.query("SELECT " + broken);
  ASSERT_TRUE(single);
  auto one = scanPhoto(*single);
  ASSERT_FALSE(one);
  // rfind at position 0 is a starts-with test. The single-row entry point uses the prefix "scan
  // photo: " and the row-loop one below uses "scan photo row: ". A NULL must not be mistaken for a
  // missing row.
  EXPECT_EQ(one.error().text().rfind("scan photo: ", 0), 0u) << one.error().text();
  EXPECT_FALSE(one.error().is(ErrPhotoNotFound));

  auto multi = db.query("SELECT " + broken);
  ASSERT_TRUE(multi);
  // scanPhoto is handed an unstepped query, whereas scanPhotoRows is called only after step() has
  // moved onto the row.
  ASSERT_TRUE(*multi->step());
  auto row = scanPhotoRows(*multi);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().text().rfind("scan photo row: ", 0), 0u) << row.error().text();
}

TEST_F(PhotoScanTest, NoRowIsPhotoNotFound) {
  auto db = store().acquire();
  // No photo has id -1, so the query yields no row at all.
  auto empty = db.query("SELECT " + photoColumns() + " FROM photos WHERE id = -1");
  ASSERT_TRUE(empty);
  auto got = scanPhoto(*empty);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(ErrPhotoNotFound));
}

}  // namespace
}  // namespace lumora
