// The photo queries and state updates of Server.
#include <fmt/format.h>

#include <ctime>

#include "api/server.h"

namespace lumora {
namespace {

// Seconds since the Unix epoch from the system clock; this stamps archived_at and deleted_at and
// is the default "now" of the on-this-day lists.
int64_t unixNow() {
  return static_cast<int64_t>(std::time(nullptr));
}

// Every row of a query producing photos; `what` prefixes a failing query.
template <class... A>
Result<std::vector<Photo>> queryPhotos(Store& store, std::string_view what, std::string_view sql,
                                       const A&... args) {
  // One leased connection serves the query and every row step.
  auto db = store.acquire();
  auto stmt = db.query(sql, args...);
  if (!stmt) return fail(wrap(what, stmt.error()));
  std::vector<Photo> out;
  for (;;) {
    auto row = stmt->step();
    // The first step runs the query: its failure is the query's.
    if (!row) return fail(wrap(out.empty() ? what : "rows", row.error()));
    // A false row means the result is exhausted; an empty result gives an empty vector, not an
    // error.
    if (!*row) break;
    // Reads the row just stepped to; a NULL in a required column fails the whole list.
    auto photo = scanPhotoRows(*stmt);
    if (!photo) return fail(photo.error());
    out.push_back(std::move(*photo));
  }
  return out;
}

// One UPDATE of a live photo; no row changed is ErrPhotoNotFound.
template <class... A>
Status updateLivePhoto(Store& store, std::string_view what, std::string_view sql,
                       const A&... args) {
  auto db = store.acquire();
  auto changed = db.exec(sql, args...);
  if (!changed) return fail(wrap(what, changed.error()));
  // Zero changed rows covers both a missing id and a soft-deleted photo, and both return
  // ErrPhotoNotFound.
  if (*changed == 0) return fail(ErrPhotoNotFound);
  return ok();
}

// "MM-DD" of a Unix time in UTC.
std::string utcMonthDay(int64_t now) {
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  // gmtime_r fills tm in UTC without shared static state; tm_mon counts from 0, hence the + 1
  // below.
  gmtime_r(&t, &tm);
  // For example, now 0 is 1970-01-01 and gives "01-01".
  return fmt::format("{:02d}-{:02d}", tm.tm_mon + 1, tm.tm_mday);
}

// The conditions both on-this-day queries share. "Today" is bound rather than
// read from SQLite's clock, so the month-day and the day cut-off come from the
// same instant.
constexpr std::string_view kOnThisDayWhere =
    "p.deleted_at IS NULL AND p.uploaded_at > 0 "
    "AND strftime('%m-%d', p.uploaded_at, 'unixepoch') = ? "
    "AND date(p.uploaded_at, 'unixepoch') < date(?, 'unixepoch')";

// Each on-this-day list returns at most this many photos, newest first.
constexpr int64_t kOnThisDayLimit = 200;

}  // namespace

Result<Photo> Server::getPhotoByID(int64_t id) {
  auto db = store_.acquire();
  // This query has no deleted_at filter, so a soft-deleted photo is still returned with DeletedAt
  // set; a missing id gives ErrPhotoNotFound from scanPhoto.
  auto stmt = db.query("SELECT " + photoColumns() + " FROM photos WHERE id = ?", id);
  if (!stmt) return fail(wrap("scan photo", stmt.error()));
  return scanPhoto(*stmt);
}

Result<std::vector<Photo>> Server::listPhotosByOwner(int64_t ownerID, int64_t limit, int64_t offset,
                                                     std::string_view filter) {
  // Out-of-range paging falls back to defaults: a limit of 0 or 1000 becomes 100, and an offset of
  // -5 becomes 0.
  if (limit < 1 || limit > 500) limit = 100;
  if (offset < 0) offset = 0;
  std::string sql =
      "SELECT " + photoColumns() + " FROM photos WHERE owner_user_id = ? AND deleted_at IS NULL" +
      std::string(archiveWhereClause(filter)) + " ORDER BY uploaded_at DESC LIMIT ? OFFSET ?";
  return queryPhotos(store_, "list photos", sql, ownerID, limit, offset);
}

Status Server::archivePhoto(int64_t photoID) {
  // Archiving a photo that is already archived still matches its row and moves archived_at to now.
  return updateLivePhoto(store_, "archive photo",
                         "UPDATE photos SET archived_at = ? WHERE id = ? AND deleted_at IS NULL",
                         unixNow(), photoID);
}

Status Server::unarchivePhoto(int64_t photoID) {
  // A live photo that was never archived still matches, so this succeeds and leaves archived_at
  // NULL.
  return updateLivePhoto(store_, "unarchive photo",
                         "UPDATE photos SET archived_at = NULL WHERE id = ? AND deleted_at IS NULL",
                         photoID);
}

Status Server::softDeletePhoto(int64_t photoID) {
  // A second delete of the same photo finds no live row and returns ErrPhotoNotFound.
  return updateLivePhoto(store_, "soft delete",
                         "UPDATE photos SET deleted_at = ? WHERE id = ? AND deleted_at IS NULL",
                         unixNow(), photoID);
}

Result<std::vector<Photo>> Server::listAccessiblePhotosOnThisDay(int64_t userID) {
  return listAccessiblePhotosOnThisDay(userID, unixNow());
}

Result<std::vector<Photo>> Server::listAccessiblePhotosOnThisDay(int64_t userID, int64_t now) {
  // Built once on the first call; every value that varies between calls is bound, not formatted
  // into the text.
  static const std::string sql = fmt::format(
      "SELECT DISTINCT {} FROM photos p WHERE {} "
      "AND (p.owner_user_id = ? "
      "OR EXISTS (SELECT 1 FROM album_photos ap JOIN albums a ON a.id = ap.album_id "
      "JOIN album_permissions perm ON perm.album_id = a.id "
      "WHERE ap.photo_id = p.id AND a.deleted_at IS NULL AND perm.user_id = ?) "
      "OR EXISTS (SELECT 1 FROM album_photos ap JOIN albums a ON a.id = ap.album_id "
      "WHERE ap.photo_id = p.id AND a.is_public_external = 1 AND a.deleted_at IS NULL)) "
      "ORDER BY p.uploaded_at DESC LIMIT {}",
      photoColumnsP(), kOnThisDayWhere, kOnThisDayLimit);
  // Arguments follow the placeholders in order: the month-day and now for kOnThisDayWhere, then
  // userID for the owner test and userID again for the album permission.
  return queryPhotos(store_, "on-this-day query", sql, utcMonthDay(now), now, userID, userID);
}

Result<std::vector<Photo>> Server::listPublicPhotosOnThisDay() {
  return listPublicPhotosOnThisDay(unixNow());
}

Result<std::vector<Photo>> Server::listPublicPhotosOnThisDay(int64_t now) {
  // The joins give one row per public album holding a photo, and DISTINCT keeps each photo once.
  static const std::string sql = fmt::format(
      "SELECT DISTINCT {} FROM photos p "
      "JOIN album_photos ap ON ap.photo_id = p.id JOIN albums a ON a.id = ap.album_id "
      "WHERE a.is_public_external = 1 AND a.deleted_at IS NULL AND {} "
      "ORDER BY p.uploaded_at DESC LIMIT {}",
      photoColumnsP(), kOnThisDayWhere, kOnThisDayLimit);
  // Only the two kOnThisDayWhere placeholders are bound; no user is involved, so this list depends
  // on the day alone.
  return queryPhotos(store_, "public on-this-day query", sql, utcMonthDay(now), now);
}

Result<PhotoVariant> Server::getVariant(int64_t photoID, std::string_view label,
                                        std::string_view format) {
  auto db = store_.acquire();
  // LIMIT 1 picks a single row if several variants share a label and format.
  auto stmt = db.query(
      "SELECT id, photo_id, size_label, format, width_pixels, height_pixels, file_size_bytes, "
      "storage_path, generated_at FROM photo_variants "
      "WHERE photo_id = ? AND size_label = ? AND format = ? LIMIT 1",
      photoID, label, format);
  if (!stmt) return fail(wrap("scan variant", stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(wrap("scan variant", row.error()));
  // A missing variant returns ErrPhotoNotFound, the same sentinel as a missing photo.
  if (!*row) return fail(ErrPhotoNotFound);
  PhotoVariant v;
  v.ID = stmt->i64(0);
  v.PhotoID = stmt->i64(1);
  v.SizeLabel = stmt->text(2);
  v.Format = stmt->text(3);
  // The pixel sizes are narrowed to int.
  v.WidthPixels = static_cast<int>(stmt->i64(4));
  v.HeightPixels = static_cast<int>(stmt->i64(5));
  v.FileSizeBytes = stmt->i64(6);
  v.StoragePath = stmt->text(7);
  v.GeneratedAt = stmt->i64(8);
  return v;
}

}  // namespace lumora
