// The photo record, the column list every photo query selects, its scanners,
// and the small value types of the photo queries (access tiers, archive
// filter, variants). The queries themselves are operations of Server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_writer.h"
#include "db/statement.h"

namespace lumora {

inline const Sentinel ErrPhotoNotFound{"photo not found"};

// One photos row plus the two values computed per row.
struct Photo {
  int64_t ID = 0;
  int64_t OwnerUserID = 0;
  std::string OriginalFilename;
  std::string StoragePathOriginal;  // never sent to clients
  int WidthPixels = 0;
  int HeightPixels = 0;
  int64_t FileSizeBytes = 0;
  std::string MimeType;
  std::string Blurhash;
  std::optional<std::string> Caption;
  std::optional<std::string> ExifCameraMake;
  std::optional<std::string> ExifCameraModel;
  std::optional<std::string> ExifLensModel;
  std::optional<double> ExifAperture;
  std::optional<double> ExifShutterSpeed;  // column and key exif_shutter_speed_secs
  std::optional<int64_t> ExifISO;
  std::optional<double> ExifFocalLengthMM;
  std::optional<int64_t> ExifDateTaken;
  std::optional<double> ExifGPSLat;
  std::optional<double> ExifGPSLon;
  std::optional<double> ExifGPSAltitudeM;
  std::optional<int64_t> ExifOrientation;
  std::optional<std::string> ExifSoftware;
  std::optional<std::string> PlaceCity;
  std::optional<std::string> PlaceState;
  std::optional<std::string> PlaceCountry;
  int64_t UploadedAt = 0;
  std::optional<int64_t> DeletedAt;
  std::optional<int64_t> ArchivedAt;
  int FavoriteCount = 0;         // rows of user_photo_favorites
  std::string OwnerDisplayName;  // left out of JSON when empty

  // Fields in order; null optionals are left out.
  void toJson(JsonWriter& w) const;
};

// The 31 values every query producing Photo records selects, in scan order,
// for FROM photos ...
const std::string& photoColumns();
// ... and for FROM photos p ... (every column "p."-prefixed).
const std::string& photoColumnsP();

// Steps a single-row result and reads it: no row gives ErrPhotoNotFound, any
// other failure "scan photo: <cause>".
Result<Photo> scanPhoto(Stmt& stmt);
// Reads the current row of a multi-row result ("scan photo row: <cause>").
Result<Photo> scanPhotoRows(const Stmt& stmt);

// The tier that granted access to a photo (or album); empty when denied.
using AccessReason = std::string;
inline constexpr std::string_view kAccessOwner = "owner";
inline constexpr std::string_view kAccessAdmin = "admin";
inline constexpr std::string_view kAccessAlbum = "album";
inline constexpr std::string_view kAccessAlbumOwner = "album_owner";
inline constexpr std::string_view kAccessPublic = "public";

struct PhotoAccess {
  bool granted = false;
  AccessReason reason;
};

// "active" (the default for any unknown value), "all" or "archived".
using ArchiveFilter = std::string;
inline constexpr std::string_view kArchiveActive = "active";
inline constexpr std::string_view kArchiveAll = "all";
inline constexpr std::string_view kArchiveArchived = "archived";

// The condition a filter adds to a photo query, with a leading " AND ".
std::string_view archiveWhereClause(std::string_view filter);

// One photo_variants row.
struct PhotoVariant {
  int64_t ID = 0;
  int64_t PhotoID = 0;
  std::string SizeLabel;
  std::string Format;
  int WidthPixels = 0;
  int HeightPixels = 0;
  int64_t FileSizeBytes = 0;
  std::string StoragePath;  // never sent to clients
  int64_t GeneratedAt = 0;

  void toJson(JsonWriter& w) const;
};

}  // namespace lumora
