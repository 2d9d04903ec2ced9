// JPEG decoding with libjpeg-turbo into an RGBA8 image (alpha 255).
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "imaging/image.h"

namespace lumora {

// Progressive files with more scans than this are refused: each scan re-walks
// the whole coefficient buffer, so a small hostile file could cost minutes.
inline constexpr int kMaxJpegScans = 500;

struct JpegDecodeOptions {
  // libjpeg's DCT scaling: 1, 2, 4 or 8 decodes at 1/n size in each direction.
  int scaleDenominator = 1;
};

// Grey, YCbCr, RGB, CMYK and YCCK files; orientation is not applied. Fails
// with "jpeg: <libjpeg message>", the size check of checkImageSize before any
// pixel memory is taken, or on a truncated file.
Result<Image> decodeJpeg(std::span<const uint8_t> data, const JpegDecodeOptions& options = {},
                         const RowProgress& progress = {});

}  // namespace lumora
