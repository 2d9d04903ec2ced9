/*
 * Maps rows of the photos table to Photo values and writes them out as JSON. buildPhotoColumns
 * writes the select list from kPhotoTableColumns and adds two computed columns, the favorite count
 * and the owner's display name. readPhoto reads a row by the same positions, so the list and the
 * indices in readPhoto must change together. scanPhoto steps a statement itself and turns no row
 * into ErrPhotoNotFound, while scanPhotoRows reads a row the caller has already stepped to.
 */
#include "api/photos.h"

#include <fmt/format.h>

#include <array>

namespace lumora {
namespace {

// The photos columns of the list, in scan order; the two computed values follow.
constexpr std::array<std::string_view, 29> kPhotoTableColumns = {
    "id",
    "owner_user_id",
    "original_filename",
    "storage_path_original",
    "width_pixels",
    "height_pixels",
    "file_size_bytes",
    "mime_type",
    "blurhash",
    "caption",
    "exif_camera_make",
    "exif_camera_model",
    "exif_lens_model",
    "exif_aperture",
    "exif_shutter_speed_secs",
    "exif_iso",
    "exif_focal_length_mm",
    "exif_date_taken",
    "exif_gps_lat",
    "exif_gps_lon",
    "exif_gps_altitude_m",
    "exif_orientation",
    "exif_software",
    "place_city",
    "place_state",
    "place_country",
    "uploaded_at",
    "deleted_at",
    "archived_at",
};

// This is the 29 table columns plus the two computed ones; readPhoto refuses any statement whose
// column count differs.
constexpr int kScannedColumns = 31;

// `table` is how the query names the photos table: "photos" or its alias.
std::string buildPhotoColumns(std::string_view table, std::string_view prefix) {
  std::string out;
  // For example, prefix "p." gives "p.id, p.owner_user_id, ...", and the comma after each column
  // also leads into the computed columns.
  for (auto column : kPhotoTableColumns) out.append(prefix).append(column).append(", ");
  // The subqueries refer to the outer row through table, so it must match the FROM clause:
  // "photos" for photoColumns and "p" for photoColumnsP.
  out += fmt::format(
      "(SELECT COUNT(*) FROM user_photo_favorites WHERE photo_id = {0}.id) AS favorite_count, "
      "(SELECT u.display_name FROM users u WHERE u.id = {0}.owner_user_id) AS owner_display_name",
      table);
  return out;
}

// The columns read as non-null: the first nine, uploaded_at and the two
// computed values.
bool requiredColumn(int col) {
  // Indices follow kPhotoTableColumns: 0 to 8 run from id to blurhash, 26 is uploaded_at, and 29
  // and 30 are the computed values. The owner-name subquery yields NULL when no user row matches,
  // and that fails the read.
  return col < 9 || col == 26 || col == 29 || col == 30;
}

Result<Photo> readPhoto(const Stmt& s) {
  if (s.columnCount() != kScannedColumns) {
    return fail(fmt::format("expected {} destination arguments in Scan, not {}", s.columnCount(),
                            kScannedColumns));
  }
  // Every required column is checked before any field is read, so a failure returns no partly
  // filled Photo.
  for (int col = 0; col < kScannedColumns; ++col) {
    if (requiredColumn(col) && s.isNull(col)) {
      return fail(fmt::format("column index {}, name \"{}\": converting NULL is unsupported", col,
                              sqlite3_column_name(s.handle(), col)));
    }
  }
  Photo p;
  p.ID = s.i64(0);
  p.OwnerUserID = s.i64(1);
  p.OriginalFilename = s.text(2);
  p.StoragePathOriginal = s.text(3);
  p.WidthPixels = static_cast<int>(s.i64(4));
  p.HeightPixels = static_cast<int>(s.i64(5));
  p.FileSizeBytes = s.i64(6);
  p.MimeType = s.text(7);
  p.Blurhash = s.text(8);
  // From caption on, nullable columns map to optional fields.
  p.Caption = s.optText(9);
  p.ExifCameraMake = s.optText(10);
  p.ExifCameraModel = s.optText(11);
  p.ExifLensModel = s.optText(12);
  p.ExifAperture = s.optF64(13);
  p.ExifShutterSpeed = s.optF64(14);
  p.ExifISO = s.optI64(15);
  p.ExifFocalLengthMM = s.optF64(16);
  p.ExifDateTaken = s.optI64(17);
  p.ExifGPSLat = s.optF64(18);
  p.ExifGPSLon = s.optF64(19);
  p.ExifGPSAltitudeM = s.optF64(20);
  p.ExifOrientation = s.optI64(21);
  p.ExifSoftware = s.optText(22);
  p.PlaceCity = s.optText(23);
  p.PlaceState = s.optText(24);
  p.PlaceCountry = s.optText(25);
  p.UploadedAt = s.i64(26);
  p.DeletedAt = s.optI64(27);
  p.ArchivedAt = s.optI64(28);
  // COUNT(*) is never NULL; the count is narrowed to int.
  p.FavoriteCount = static_cast<int>(s.i64(29));
  p.OwnerDisplayName = s.text(30);
  return p;
}

}  // namespace

const std::string& photoColumns() {
  // Built once per process on first use; a function-local static is initialised only once, even
  // when first calls happen concurrently.
  static const std::string columns = buildPhotoColumns("photos", "");
  return columns;
}

const std::string& photoColumnsP() {
  static const std::string columns = buildPhotoColumns("p", "p.");
  return columns;
}

Result<Photo> scanPhoto(Stmt& stmt) {
  // Advances the statement itself, so it reads only the first row.
  auto row = stmt.step();
  if (!row) return fail(wrap("scan photo", row.error()));
  if (!*row) return fail(ErrPhotoNotFound);
  auto photo = readPhoto(stmt);
  if (!photo) return fail(wrap("scan photo", photo.error()));
  return photo;
}

Result<Photo> scanPhotoRows(const Stmt& stmt) {
  // This does not step: the caller must already be on a row.
  auto photo = readPhoto(stmt);
  if (!photo) return fail(wrap("scan photo row", photo.error()));
  return photo;
}

std::string_view archiveWhereClause(std::string_view filter) {
  // The leading space lets the result be appended directly after a WHERE condition; "" adds
  // nothing.
  if (filter == kArchiveAll) return "";
  if (filter == kArchiveArchived) return " AND archived_at IS NOT NULL";
  // Any other filter, including an unknown one, shows only unarchived photos.
  return " AND archived_at IS NULL";
}

void Photo::toJson(JsonWriter& w) const {
  w.beginObject();
  w.field("id", ID);
  w.field("owner_user_id", OwnerUserID);
  // StoragePathOriginal is not written.
  w.field("original_filename", OriginalFilename);
  w.field("width_pixels", WidthPixels);
  w.field("height_pixels", HeightPixels);
  w.field("file_size_bytes", FileSizeBytes);
  w.field("mime_type", MimeType);
  w.field("blurhash", Blurhash);
  // The nullable columns go through fieldOmitEmpty, while the columns read as non-null use field.
  w.fieldOmitEmpty("caption", Caption);
  w.fieldOmitEmpty("exif_camera_make", ExifCameraMake);
  w.fieldOmitEmpty("exif_camera_model", ExifCameraModel);
  w.fieldOmitEmpty("exif_lens_model", ExifLensModel);
  w.fieldOmitEmpty("exif_aperture", ExifAperture);
  w.fieldOmitEmpty("exif_shutter_speed_secs", ExifShutterSpeed);
  w.fieldOmitEmpty("exif_iso", ExifISO);
  w.fieldOmitEmpty("exif_focal_length_mm", ExifFocalLengthMM);
  w.fieldOmitEmpty("exif_date_taken", ExifDateTaken);
  w.fieldOmitEmpty("exif_gps_lat", ExifGPSLat);
  w.fieldOmitEmpty("exif_gps_lon", ExifGPSLon);
  w.fieldOmitEmpty("exif_gps_altitude_m", ExifGPSAltitudeM);
  w.fieldOmitEmpty("exif_orientation", ExifOrientation);
  w.fieldOmitEmpty("exif_software", ExifSoftware);
  w.fieldOmitEmpty("place_city", PlaceCity);
  w.fieldOmitEmpty("place_state", PlaceState);
  w.fieldOmitEmpty("place_country", PlaceCountry);
  w.field("uploaded_at", UploadedAt);
  w.fieldOmitEmpty("deleted_at", DeletedAt);
  w.fieldOmitEmpty("archived_at", ArchivedAt);
  w.field("favorite_count", FavoriteCount);
  // The owner's name is read as non-null but still goes through fieldOmitEmpty.
  w.fieldOmitEmpty("owner_display_name", OwnerDisplayName);
  w.endObject();
}

void PhotoVariant::toJson(JsonWriter& w) const {
  w.beginObject();
  w.field("id", ID);
  w.field("photo_id", PhotoID);
  w.field("size_label", SizeLabel);
  w.field("format", Format);
  w.field("width_pixels", WidthPixels);
  w.field("height_pixels", HeightPixels);
  // StoragePath is not written.
  w.field("file_size_bytes", FileSizeBytes);
  w.field("generated_at", GeneratedAt);
  w.endObject();
}

}  // namespace lumora
