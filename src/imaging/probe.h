// Image type detection and the header-only dimension probe.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"

namespace lumora {

enum class ImageFormat { kUnknown, kJpeg, kPng };

// By signature: FF D8 is JPEG, the 8-byte PNG signature is PNG.
ImageFormat sniffImageFormat(std::span<const uint8_t> head);

struct ImageSize {
  int width = 0;
  int height = 0;
  bool operator==(const ImageSize&) const = default;
};

// Width and height from the JPEG frame header or the PNG IHDR chunk, reading
// only the header. Headers the decoders would refuse (unsupported coding,
// zero size, more than kMaxImagePixels) fail here too, with the same text.
Result<ImageSize> probeDimensions(const std::string& path);
Result<ImageSize> probeDimensions(std::span<const uint8_t> data);

}  // namespace lumora
