// The EXIF fields a photo keeps: camera, lens, software, orientation, capture
// date and GPS position. Nothing else is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace lumora {

// The error for input that holds no EXIF block (PNG files, JPEGs without an
// EXIF APP1 segment).
inline constexpr const char* kExifNotFound = "exif: failed to find exif intro marker";

struct ExifFields {
  std::optional<std::string> cameraMake;   // Make 0x010F
  std::optional<std::string> cameraModel;  // Model 0x0110
  std::optional<std::string> lensModel;    // LensModel 0xA434
  std::optional<std::string> software;     // Software 0x0131
  std::optional<int64_t> orientation;      // Orientation 0x0112, first value as stored
  std::optional<int64_t> dateTaken;        // DateTimeOriginal, else DateTime; Unix seconds
  std::optional<double> gpsLat;            // both or neither
  std::optional<double> gpsLon;

  bool empty() const;
};

// Reads the EXIF block of a file: a JPEG's "Exif" APP1 segment (only the
// header segments are read), or a file that is itself a bare TIFF block or
// starts with the "Exif\0\0" header. Open and read errors are returned as
// they are; no block gives kExifNotFound.
Result<ExifFields> extractExif(const std::string& path);
// The same over bytes in memory.
Result<ExifFields> decodeExif(std::span<const uint8_t> data);
// The field rules over a TIFF block (after the "Exif\0\0" header).
Result<ExifFields> readExifTiff(std::span<const uint8_t> tiff);

// One column assignment for the photo row, in the fixed order make, model,
// lens model, software, orientation, date taken, latitude, longitude; unset
// fields are left out.
struct ExifAssignment {
  std::string_view column;
  std::variant<std::string, int64_t, double> value;
};
std::vector<ExifAssignment> exifAssignments(const ExifFields& fields);

}  // namespace lumora
