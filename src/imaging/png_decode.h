// PNG decoding with libpng into a premultiplied RGBA8 image.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "imaging/image.h"

namespace lumora {

// Every colour type and bit depth: grey, grey+alpha, RGB, RGBA, palette, with
// tRNS transparency, 16-bit samples (rounded to 8 bits) and Adam7 interlacing.
// Gamma and colour-profile chunks are ignored, as are chunks after the image
// data. Fails with "png: <message>" or the size check of checkImageSize,
// which runs before any pixel memory is taken.
// Interlaced images report their rows only at the end.
Result<Image> decodePng(std::span<const uint8_t> data, const RowProgress& progress = {});

}  // namespace lumora
