// BlurHash: a short text that decodes to a blurred preview of an image.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/error.h"
#include "imaging/image.h"
#include "imaging/parallel.h"

namespace lumora {

inline constexpr int kBlurhashComponentsX = 4;
inline constexpr int kBlurhashComponentsY = 3;

// Accumulates a BlurHash in blocks of rows, so that it can run beside a
// decoder that is still producing later rows, or on several threads. Block
// sums are added in block order at the end, so the text never depends on how
// the blocks were scheduled.
class BlurhashEncoder {
 public:
  static constexpr int kBlockRows = 32;

  // Fails on an empty size or components outside 1..9.
  static Result<BlurhashEncoder> create(int width, int height,
                                        int componentsX = kBlurhashComponentsX,
                                        int componentsY = kBlurhashComponentsY);

  int blockCount() const { return (height_ + kBlockRows - 1) / kBlockRows; }
  // Sums block b: rows b * kBlockRows up to the next block or the bottom,
  // which must be final. Each block once; different blocks may be added
  // concurrently. The image must have the size given to create().
  void addBlock(const Image& image, int block) { addBlock(image.data(), image.stride(), block); }
  void addBlock(const uint8_t* pixels, size_t stride, int block);
  // The BlurHash text once every block has been added.
  std::string finish() const;

 private:
  BlurhashEncoder() = default;
  size_t perBlock() const { return static_cast<size_t>(cx_) * cy_ * 3; }

  int width_ = 0, height_ = 0, cx_ = 0, cy_ = 0, paddedWidth_ = 0;
  std::array<float, 256> toLinear_{};
  std::vector<float> cosX_;
  std::vector<double> cosY_;
  std::vector<double> blockSums_;  // per block: [component j][component i][channel]
};

// Standard BlurHash of the whole image over every pixel (the colours as
// stored, i.e. composited over black). Components 1..9 on each axis; 4 x 3
// gives 28 characters. Fails on an empty image or components out of range.
Result<std::string> encodeBlurhash(const Image& image, int componentsX = kBlurhashComponentsX,
                                   int componentsY = kBlurhashComponentsY,
                                   int threads = kImageThreads);

}  // namespace lumora
