/*
 * Dispatches on the format sniffed from the leading bytes to the JPEG or PNG decoder and forwards
 * the row callback. loadImage reads the whole file first and hands its bytes to the same dispatch.
 */
#include "imaging/image_decode.h"

#include "imaging/file_io.h"
#include "imaging/jpeg_decode.h"
#include "imaging/png_decode.h"
#include "imaging/probe.h"

namespace lumora {

Result<Image> decodeImage(std::span<const uint8_t> data, const RowProgress& progress) {
  switch (sniffImageFormat(data)) {
    case ImageFormat::kJpeg:
      return decodeJpeg(data, {}, progress);
    case ImageFormat::kPng:
      return decodePng(data, progress);
    case ImageFormat::kUnknown:
      break;
  }
  return fail("image: unknown format");
}

Result<Image> loadImage(const std::string& path, const RowProgress& progress) {
  auto bytes = readWholeFile(path);
  if (!bytes) return fail(bytes.error());
  return decodeImage(*bytes, progress);
}

}  // namespace lumora
