// Baseline JPEG encoding with libjpeg-turbo: 4:2:0 chroma, standard tables.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/error.h"
#include "imaging/image.h"

namespace lumora {

// Receives the encoded stream in order, in chunks of up to 64 KiB. An error
// stops the output; encodeJpeg then returns that error. Must not throw.
using ByteSink = std::function<Status(std::span<const uint8_t>)>;

// Encodes the colours of the image (premultiplied, so transparent areas come
// out black; alpha itself is dropped). Quality is clamped to 1..100.
Status encodeJpeg(const Image& image, int quality, const ByteSink& sink);
Result<std::vector<uint8_t>> encodeJpeg(const Image& image, int quality);

}  // namespace lumora
