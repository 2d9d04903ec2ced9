// Header probe of any input, and the full JPEG/PNG decode of small images.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/image_decode.h"
#include "imaging/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  auto size2 = lumora::probeDimensions(bytes);
  // Decoding allocates what the header claims; keep the fuzzer to small images.
  if (size2 && static_cast<int64_t>(size2->width) * size2->height <= (1 << 22)) {
    auto img = lumora::decodeImage(bytes);
    if (img && (img->width() != size2->width || img->height() != size2->height)) __builtin_trap();
  }
  return 0;
}
