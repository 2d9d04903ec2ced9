// EXIF reader over hostile bytes: JPEG segment walk, TIFF directories, field rules.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "imaging/exif.h"
#include "imaging/exif_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (auto fields = lumora::decodeExif(bytes)) {
    auto assignments = lumora::exifAssignments(*fields);
    (void)assignments;
  }
  // The same bytes as a bare TIFF block and as a date text.
  (void)lumora::readExifTiff(bytes);
  (void)lumora::parseExifDateTime(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
