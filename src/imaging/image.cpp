/*
 * Allocates RGBA8 pixel buffers once checkImageSize has passed the dimensions. It chooses between
 * mmap and new[] by size and records which one in the PixelRelease deleter. It also premultiplies
 * straight-alpha pixels in place.
 */
#include "imaging/image.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <string>

namespace lumora {

Status checkImageSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) {
    return fail("image has no pixels: " + std::to_string(width) + "x" + std::to_string(height));
  }
  // The side checks short-circuit before the product, so width * height is computed only when both
  // sides are at most 65535, which stays well inside int64. 20000 x 20000 passes the side limits
  // but fails at 400 million pixels.
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return fail("image too large: " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels (max " + std::to_string(kMaxImagePixels) + ")");
  }
  return ok();
}

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void PixelRelease::operator()(uint8_t* p) const {
  if (mappedBytes != 0) {
    ::munmap(p, mappedBytes);
  } else {
    delete[] p;
  }
}

Result<Image> Image::allocate(int width, int height, bool zero) {
  if (auto st = checkImageSize(width, height); !st) return fail(st.error());
  Image img;
  const size_t bytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  if (bytes >= kHugePage) {
    // Fresh anonymous pages are already zero, so `zero` costs nothing here.
    const size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      return fail("out of memory for " + std::to_string(bytes) + " bytes of pixels");
    }
    ::madvise(p, mapped, MADV_HUGEPAGE);  // advice only; failure is harmless
    img.pixels_ =
        std::unique_ptr<uint8_t[], PixelRelease>(static_cast<uint8_t*>(p), PixelRelease{mapped});
  } else {
    img.pixels_.reset(new (std::nothrow) uint8_t[bytes]);
    if (!img.pixels_) {
      return fail("out of memory for " + std::to_string(bytes) + " bytes of pixels");
    }
    if (zero) std::memset(img.pixels_.get(), 0, bytes);
  }
  img.width_ = width;
  img.height_ = height;
  return img;
}

Result<Image> Image::blank(int width, int height) {
  return allocate(width, height, true);
}

Result<Image> Image::uninitialized(int width, int height) {
  return allocate(width, height, false);
}

void premultiplyAlpha(uint8_t* rgba, size_t pixelCount) {
  for (size_t i = 0; i < pixelCount; ++i) {
    uint8_t* p = rgba + i * 4;
    unsigned a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      unsigned t = p[c] * a + 128;
      // (t + (t >> 8)) >> 8 divides by 255 with rounding: colour 255 at alpha 128 gives t = 32768
      // and a result of 128; alpha 0 always gives 0.
      p[c] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
    }
  }
}

}  // namespace lumora
