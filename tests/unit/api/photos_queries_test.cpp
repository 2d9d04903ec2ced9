/*
 * Checks the photo queries on the server: reading one photo, paging and archive filters on an
 * owner's list, archive, unarchive and soft delete, the on-this-day lists, and variant lookup.
 * Timestamps are whole UTC seconds, built with utc() wherever the calendar day matters. Rows are
 * laid out with the fixture helpers, or inserted directly when a test needs hundreds of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "photos_fixture.h"

namespace lumora {
namespace {

// timegm reads the fields as UTC, so the date is the same wherever the test runs. The default of
// noon keeps the time away from either midnight.
int64_t utc(int year, int month, int day, int hour = 12) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  return static_cast<int64_t>(timegm(&tm));
}

// Keeps the result order, so comparisons also check the sort order.
std::vector<int64_t> ids(const std::vector<Photo>& photos) {
  std::vector<int64_t> out;
  for (const auto& p : photos) out.push_back(p.ID);
  return out;
}

class PhotoQueriesTest : public PhotosTest {
 protected:
  void SetUp() override {
    PhotosTest::SetUp();
    owner = addUser("owner@x", "user", "Olga Owner");
    other = addUser("other@x", "user", "Otto");
  }
  int64_t owner = 0, other = 0;
};

TEST_F(PhotoQueriesTest, GetPhotoByIDReadsEveryColumn) {
  int64_t id = addPhoto(owner, 1700000000);
  // An empty caption and ISO 0 are set as values rather than left null, so the reads below show
  // that they come back as present.
  exec(
      "UPDATE photos SET caption = '', exif_iso = 0, exif_gps_lat = -33.5, "
      "exif_camera_make = 'Maker', archived_at = 1700000100 WHERE id = ?",
      id);
  exec(
      "INSERT INTO user_photo_favorites (user_id, photo_id, favorited_at) VALUES (?, ?, 1), (?, ?, "
      "1)",
      owner, id, other, id);

  auto p = server().getPhotoByID(id);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->ID, id);
  EXPECT_EQ(p->OwnerUserID, owner);
  EXPECT_EQ(p->StoragePathOriginal, "originals/x.jpg");
  EXPECT_EQ(p->WidthPixels, 4);
  EXPECT_EQ(p->UploadedAt, 1700000000);
  EXPECT_EQ(p->Caption, "");
  EXPECT_EQ(p->ExifISO, 0);
  EXPECT_EQ(p->ExifGPSLat, -33.5);
  EXPECT_FALSE(p->ExifGPSLon);
  EXPECT_FALSE(p->DeletedAt);
  EXPECT_EQ(p->ArchivedAt, 1700000100);
  // Two users favour the photo, so FavoriteCount counts across users; it is not a flag for the
  // owner.
  EXPECT_EQ(p->FavoriteCount, 2);
  // The owner's display name comes from the users row.
  EXPECT_EQ(p->OwnerDisplayName, "Olga Owner");
}

TEST_F(PhotoQueriesTest, GetPhotoByIDReturnsDeletedPhotosAndReportsMissingOnes) {
  int64_t id = addPhoto(owner);
  deletePhotoRow(id);
  auto p = server().getPhotoByID(id);
  ASSERT_TRUE(p);
  // getPhotoByID does not hide deleted rows; callers must check DeletedAt.
  EXPECT_EQ(p->DeletedAt, 9);

  auto missing = server().getPhotoByID(id + 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrPhotoNotFound));
  EXPECT_EQ(missing.error().text(), "photo not found");
}

TEST_F(PhotoQueriesTest, ListingLimitsAndOffset) {
  {
    auto db = store().acquire();
    for (int i = 0; i < 120; ++i) {
      ASSERT_TRUE(
          db.exec("INSERT INTO photos (owner_user_id, original_filename, "
                  "storage_path_original, width_pixels, height_pixels, file_size_bytes, "
                  "blurhash, uploaded_at) VALUES (?, 'a.jpg', '', 1, 1, 1, 'b', ?)",
                  owner, 1000 + i));
    }
  }
  struct Case {
    int64_t limit, offset;
    size_t want;
  };
  // A limit of zero, below zero or above 500 falls back to 100, while 500 itself is allowed. A
  // negative offset reads as 0. With 120 rows, offset 100 and limit 50 leave 20.
  for (auto c : std::vector<Case>{{0, 0, 100},
                                  {-5, 0, 100},
                                  {501, 0, 100},
                                  {500, 0, 120},
                                  {1, 0, 1},
                                  {50, 100, 20},
                                  {10, -3, 10}}) {
    auto got = server().listPhotosByOwner(owner, c.limit, c.offset, "active");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->size(), c.want) << c.limit << " " << c.offset;
  }
  // Newest first; a negative offset starts at the top.
  auto top = server().listPhotosByOwner(owner, 2, -3, "active");
  ASSERT_TRUE(top);
  // uploaded_at 1119 is the last of the 1000 + i rows.
  EXPECT_EQ((*top)[0].UploadedAt, 1119);
  EXPECT_EQ((*top)[1].UploadedAt, 1118);
}

TEST_F(PhotoQueriesTest, ListingArchiveFilter) {
  int64_t live = addPhoto(owner, 10);
  int64_t archived = addPhoto(owner, 20);
  int64_t archivedThenDeleted = addPhoto(owner, 30);
  int64_t deleted = addPhoto(owner, 40);
  addPhoto(other, 50);
  exec("UPDATE photos SET archived_at = 5 WHERE id IN (?, ?)", archived, archivedThenDeleted);
  deletePhotoRow(archivedThenDeleted);
  deletePhotoRow(deleted);

  struct Case {
    std::string filter;
    std::vector<int64_t> want;
  };
  // An empty or unknown filter acts as active. Deleted photos show under no filter, not even all
  // or archived. Results are newest first, so all lists archived (uploaded at 20) before live
  // (uploaded at 10).
  for (const auto& c : std::vector<Case>{{"active", {live}},
                                         {"", {live}},
                                         {"bogus", {live}},
                                         {"archived", {archived}},
                                         {"all", {archived, live}}}) {
    auto got = server().listPhotosByOwner(owner, 100, 0, c.filter);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(ids(*got), c.want) << c.filter;
  }
  auto none = server().listPhotosByOwner(owner + 1000, 100, 0, "all");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(PhotoQueriesTest, ArchiveUnarchiveAndSoftDelete) {
  int64_t id = addPhoto(owner);
  exec("UPDATE photos SET archived_at = 5 WHERE id = ?", id);
  // Archiving an archived photo refreshes the time.
  ASSERT_TRUE(server().archivePhoto(id));
  EXPECT_GT(queryInt("SELECT archived_at FROM photos"), 1600000000);
  ASSERT_TRUE(server().unarchivePhoto(id));
  // Unarchive sets archived_at to null, which queryText reports as empty.
  EXPECT_FALSE(queryText("SELECT archived_at FROM photos"));
  // Unarchiving a photo that is not archived is still a success.
  EXPECT_TRUE(server().unarchivePhoto(id));

  ASSERT_TRUE(server().archivePhoto(id));
  ASSERT_TRUE(server().softDeletePhoto(id));
  EXPECT_GT(queryInt("SELECT deleted_at FROM photos"), 1600000000);
  // A photo archived and then deleted keeps its archive time.
  EXPECT_TRUE(queryText("SELECT archived_at FROM photos"));

  // A deleted photo and a missing one give the same error from all three calls.
  for (int64_t target : {id, id + 1}) {
    // A braced list evaluates left to right, so the three calls run in this order.
    for (auto st : {server().archivePhoto(target), server().unarchivePhoto(target),
                    server().softDeletePhoto(target)}) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().is(ErrPhotoNotFound));
    }
  }
}

TEST_F(PhotoQueriesTest, OnThisDayOnLeapDay) {
  const int64_t now = utc(2024, 2, 29, 12);
  // Only the month and day of the upload count, not the hour: 23:00 on 29 February 2020 matches.
  int64_t match = addPhoto(owner, utc(2020, 2, 29, 23));
  int64_t archivedMatch = addPhoto(owner, utc(2016, 2, 29, 0));
  exec("UPDATE photos SET archived_at = 1 WHERE id = ?", archivedMatch);
  addPhoto(owner, utc(2024, 2, 29, 1));  // earlier the same day
  addPhoto(owner, utc(2023, 2, 28));
  addPhoto(owner, utc(2023, 3, 1));
  int64_t deleted = addPhoto(owner, utc(2020, 2, 29));
  deletePhotoRow(deleted);
  addPhoto(other, utc(2020, 2, 29));  // someone else's, not shared

  auto got = server().listAccessiblePhotosOnThisDay(owner, now);
  ASSERT_TRUE(got) << got.error().text();
  // Only photos from 29 February of earlier years match, archived ones included, newest first. 28
  // February and 1 March of a non-leap year do not stand in for the leap day. Today's photo, the
  // deleted photo and the unshared photo are all left out.
  EXPECT_EQ(ids(*got), (std::vector<int64_t>{match, archivedMatch}));
}

TEST_F(PhotoQueriesTest, OnThisDayThroughAlbums) {
  const int64_t now = utc(2025, 7, 3);
  // Each photo is a year apart, so newest first gives a fixed order.
  int64_t viaGrant = addPhoto(other, utc(2021, 7, 3));
  int64_t viaDeletedAlbum = addPhoto(other, utc(2020, 7, 3));
  int64_t viaPublic = addPhoto(other, utc(2019, 7, 3));
  int64_t hidden = addPhoto(other, utc(2018, 7, 3));

  int64_t shared = addAlbum(other);
  putInAlbum(shared, viaGrant, other);
  grantAlbum(shared, owner, other);
  int64_t gone = addAlbum(other);
  putInAlbum(gone, viaDeletedAlbum, other);
  grantAlbum(gone, owner, other);
  deleteAlbumRow(gone);
  int64_t pubA = addAlbum(other, true);
  int64_t pubB = addAlbum(other, true);
  putInAlbum(pubA, viaPublic, other);
  putInAlbum(pubB, viaPublic, other);
  putInAlbum(pubA, viaGrant, other);
  (void)hidden;

  auto mine = server().listAccessiblePhotosOnThisDay(owner, now);
  ASSERT_TRUE(mine) << mine.error().text();
  // viaGrant comes through the grant and viaPublic through a public album. The photo in the
  // deleted album and the photo in no album are absent.
  EXPECT_EQ(ids(*mine), (std::vector<int64_t>{viaGrant, viaPublic}));

  // A photo in two public albums is listed once.
  auto pub = server().listPublicPhotosOnThisDay(now);
  ASSERT_TRUE(pub) << pub.error().text();
  // viaGrant appears here too, because it is also in pubA.
  EXPECT_EQ(ids(*pub), (std::vector<int64_t>{viaGrant, viaPublic}));
}

TEST_F(PhotoQueriesTest, OnThisDayStopsAt200) {
  const int64_t now = utc(2025, 1, 15);
  int64_t pub = addAlbum(owner, true);
  {
    auto db = store().acquire();
    // Each photo is i seconds before noon on 15 January 2024, so all 205 share the date, and the
    // newest is at i = 0.
    for (int i = 0; i < 205; ++i) {
      ASSERT_TRUE(
          db.exec("INSERT INTO photos (owner_user_id, original_filename, "
                  "storage_path_original, width_pixels, height_pixels, file_size_bytes, "
                  "blurhash, uploaded_at) VALUES (?, 'a.jpg', '', 1, 1, 1, 'b', ?)",
                  owner, utc(2024, 1, 15) - i));
      ASSERT_TRUE(
          db.exec("INSERT INTO album_photos (album_id, photo_id, added_by_user_id, "
                  "added_at) VALUES (?, ?, ?, 1)",
                  pub, db.lastInsertId(), owner));
    }
  }
  auto mine = server().listAccessiblePhotosOnThisDay(owner, now);
  ASSERT_TRUE(mine);
  // The owner's own 205 matching photos are cut to 200 as well.
  EXPECT_EQ(mine->size(), 200u);
  auto all = server().listPublicPhotosOnThisDay(now);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 200u);
  // The cap keeps the newest 200, so the first is the photo at i = 0.
  EXPECT_EQ(all->front().UploadedAt, utc(2024, 1, 15));
}

TEST_F(PhotoQueriesTest, GetVariant) {
  int64_t id = addPhoto(owner);
  exec(
      "INSERT INTO photo_variants (photo_id, size_label, format, width_pixels, height_pixels, "
      "file_size_bytes, storage_path, generated_at) VALUES (?, 'card', 'jpeg', 600, 400, 1234, "
      "'photos/variants/1/card.jpg', 77)",
      id);
  auto v = server().getVariant(id, "card", "jpeg");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->PhotoID, id);
  EXPECT_EQ(v->SizeLabel, "card");
  EXPECT_EQ(v->WidthPixels, 600);
  EXPECT_EQ(v->HeightPixels, 400);
  EXPECT_EQ(v->FileSizeBytes, 1234);
  EXPECT_EQ(v->StoragePath, "photos/variants/1/card.jpg");
  EXPECT_EQ(v->GeneratedAt, 77);

  // A variant is found only when the label and the format both match; a miss reports
  // ErrPhotoNotFound.
  for (auto [label, format] : {std::pair{"thumb", "jpeg"}, std::pair{"card", "webp"}}) {
    auto none = server().getVariant(id, label, format);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(ErrPhotoNotFound));
  }
}

}  // namespace
}  // namespace lumora
