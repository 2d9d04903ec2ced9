// Whole-image decoding by content type, and loadImage for stored originals.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"
#include "imaging/image.h"

namespace lumora {

// JPEG or PNG by signature; anything else fails with "image: unknown format".
Result<Image> decodeImage(std::span<const uint8_t> data, const RowProgress& progress = {});

// Reads the whole file, closes it and decodes it. The pixels are used as
// stored: EXIF orientation is never applied.
Result<Image> loadImage(const std::string& path, const RowProgress& progress = {});

}  // namespace lumora
