// An RGBA8 pixel buffer. Colours are premultiplied by alpha, so the RGB bytes
// are the pixel composited over black: that is what a JPEG (no alpha) shows,
// what the scaler blends and what the BlurHash averages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.h"

namespace lumora {

// Largest image any decoder accepts, checked from the header before any pixel
// memory is taken: 200 megapixels (a 200 MP phone sensor is 16320 x 12240),
// which is 800 MB as RGBA8, and at most 65535 pixels on a side (the JPEG limit).
inline constexpr int64_t kMaxImagePixels = 200'000'000;
inline constexpr int kMaxImageSide = 65535;

// Fails with "image too large: WxH pixels (max N)" or "image has no pixels: WxH".
Status checkImageSize(int64_t width, int64_t height);

// Frees an image's pixels. Large buffers come straight from mmap, aligned for
// transparent huge pages: a 12 MP image is 48 MB, and faulting that in 4 KiB
// at a time can cost more than decoding into it, notably on virtual machines.
struct PixelRelease {
  size_t mappedBytes = 0;  // 0: allocated with new[]
  void operator()(uint8_t* p) const;
};

class Image {
 public:
  Image() = default;

  // All pixels transparent black.
  static Result<Image> blank(int width, int height);
  // Pixels left unset, for decoders and scalers that write every byte.
  static Result<Image> uninitialized(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // Bytes from one row to the next (always width * 4).
  size_t stride() const { return static_cast<size_t>(width_) * 4; }
  size_t byteSize() const { return stride() * static_cast<size_t>(height_); }
  bool empty() const { return width_ == 0 || height_ == 0; }

  uint8_t* data() { return pixels_.get(); }
  const uint8_t* data() const { return pixels_.get(); }
  uint8_t* row(int y) { return pixels_.get() + stride() * static_cast<size_t>(y); }
  const uint8_t* row(int y) const { return pixels_.get() + stride() * static_cast<size_t>(y); }

 private:
  static Result<Image> allocate(int width, int height, bool zero);

  std::unique_ptr<uint8_t[], PixelRelease> pixels_;
  int width_ = 0;
  int height_ = 0;
};

// Told by a decoder, on its own thread, how many rows from the top of the
// image it is filling are final (first call right after the image is
// allocated). Lets other work follow the decoder down the image. Must not throw.
using RowProgress = std::function<void(const Image& image, int rowsDone)>;

// Multiplies the colour of each pixel by its alpha in place (straight alpha in,
// premultiplied out), rounding to nearest.
void premultiplyAlpha(uint8_t* rgba, size_t pixelCount);

}  // namespace lumora
