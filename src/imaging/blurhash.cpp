/*
 * Computes a BlurHash as a small 2-D cosine transform of an image's linear-light colours. create
 * checks the sizes and precomputes the sRGB-to-linear table and the cosine tables. addBlock sums
 * one band of kBlockRows rows into that band's own slot of blockSums_, so different bands touch
 * disjoint memory. finish adds the slots, normalises and quantises the factors, and writes them as
 * base-83 digits.
 */
#include "imaging/blurhash.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace lumora {

namespace {

constexpr char kBase83[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~";

// Writes `length` base-83 digits, most significant first: for value 100 and length 2 the divisors
// are 83 then 1, giving digits 1 and 17.
void appendBase83(std::string& out, int value, int length) {
  for (int i = 1; i <= length; ++i) {
    int divisor = 1;
    for (int k = 0; k < length - i; ++k) divisor *= 83;
    out += kBase83[(value / divisor) % 83];
  }
}

// Clamps a linear value to [0, 1], applies the sRGB encoding curve and rounds to 0..255.
int linearToSrgb(double value) {
  const double v = std::clamp(value, 0.0, 1.0);
  if (v <= 0.0031308) return static_cast<int>(v * 12.92 * 255 + 0.5);
  return static_cast<int>((1.055 * std::pow(v, 1 / 2.4) - 0.055) * 255 + 0.5);
}

constexpr int kLanes = 8;

// Takes the power of the magnitude and keeps the sign, so negative AC factors stay negative after
// the square root in finish.
double signPow(double v, double e) {
  return std::copysign(std::pow(std::fabs(v), e), v);
}

}  // namespace

Result<BlurhashEncoder> BlurhashEncoder::create(int width, int height, int cx, int cy) {
  if (cx < 1 || cx > 9 || cy < 1 || cy > 9) {
    return fail("blurhash: components out of range (1 to 9)");
  }
  if (width <= 0 || height <= 0) return fail("blurhash: empty image");
  BlurhashEncoder e;
  e.width_ = width;
  e.height_ = height;
  e.cx_ = cx;
  e.cy_ = cy;
  // One linear value per possible byte, so addBlock does a table lookup instead of pow for each
  // channel.
  for (int i = 0; i < 256; ++i) {
    const double v = i / 255.0;
    e.toLinear_[i] =
        static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  // cos(pi * i * x / w) for each horizontal component, padded to whole lanes
  // with zeros; and likewise down.
  e.paddedWidth_ = (width + kLanes - 1) / kLanes * kLanes;
  // With width 13, paddedWidth_ is 16; the padded cosines stay zero, so the lane loop in addBlock
  // runs over whole groups of eight with no tail.
  e.cosX_.assign(static_cast<size_t>(cx) * e.paddedWidth_, 0.0f);
  for (int i = 0; i < cx; ++i) {
    for (int x = 0; x < width; ++x) {
      e.cosX_[static_cast<size_t>(i) * e.paddedWidth_ + x] =
          static_cast<float>(std::cos(std::numbers::pi * i * x / width));
    }
  }
  e.cosY_.resize(static_cast<size_t>(cy) * height);
  for (int j = 0; j < cy; ++j) {
    for (int y = 0; y < height; ++y) {
      e.cosY_[static_cast<size_t>(j) * height + y] = std::cos(std::numbers::pi * j * y / height);
    }
  }
  e.blockSums_.assign(static_cast<size_t>(e.blockCount()) * e.perBlock(), 0.0);
  return e;
}

void BlurhashEncoder::addBlock(const uint8_t* pixels, size_t stride, int block) {
  const int w = width_;
  const int padded = paddedWidth_;
  // Planar linear-light rows, zero in the padding.
  std::vector<float> lin(static_cast<size_t>(padded) * 3, 0.0f);
  float* planes[3] = {lin.data(), lin.data() + padded, lin.data() + 2 * padded};
  std::vector<float> rowSum(static_cast<size_t>(cx_) * 3);
  double* sums = &blockSums_[static_cast<size_t>(block) * perBlock()];
  // The last block may be short: height 100 gives blocks of 32, 32, 32 and 4 rows.
  const int yEnd = std::min(height_, (block + 1) * kBlockRows);
  for (int y = block * kBlockRows; y < yEnd; ++y) {
    const uint8_t* p = pixels + stride * static_cast<size_t>(y);
    for (int x = 0; x < w; ++x) {
      // Reads four bytes per pixel but only the first three, so the fourth channel never
      // contributes.
      planes[0][x] = toLinear_[p[4 * x]];
      planes[1][x] = toLinear_[p[4 * x + 1]];
      planes[2][x] = toLinear_[p[4 * x + 2]];
    }
    for (int i = 0; i < cx_; ++i) {
      const float* cs = &cosX_[static_cast<size_t>(i) * padded];
      for (int c = 0; c < 3; ++c) {
        // Independent lanes so that the compiler can keep them in vector registers.
        float lane[kLanes] = {};
        const float* v = planes[c];
        for (int x = 0; x < padded; x += kLanes) {
          for (int l = 0; l < kLanes; ++l) lane[l] += cs[x + l] * v[x + l];
        }
        float total = 0;
        for (int l = 0; l < kLanes; ++l) total += lane[l];
        rowSum[3 * i + c] = total;
      }
    }
    // Spreads this row's horizontal sums over every vertical component, weighted by cos(pi * j * y
    // / height), into this block's slot only.
    for (int j = 0; j < cy_; ++j) {
      const double cyv = cosY_[static_cast<size_t>(j) * height_ + y];
      double* s = sums + static_cast<size_t>(j) * cx_ * 3;
      for (int k = 0; k < cx_ * 3; ++k) s[k] += cyv * rowSum[k];
    }
  }
}

std::string BlurhashEncoder::finish() const {
  const size_t perBlock = this->perBlock();
  std::vector<double> factors(perBlock, 0.0);
  for (int b = 0; b < blockCount(); ++b) {
    for (size_t k = 0; k < perBlock; ++k) factors[k] += blockSums_[b * perBlock + k];
  }
  // factors[(j * cx + i) * 3 + c]; normalisation 1 for DC, 2 for AC terms.
  const double pixels = static_cast<double>(width_) * height_;
  for (size_t k = 0; k < perBlock; ++k) factors[k] *= (k < 3 ? 1.0 : 2.0) / pixels;

  std::string out;
  out.reserve(4 + 2 * perBlock / 3);
  // Size digit: 4 x 3 components give 3 + 2 * 9 = 21.
  appendBase83(out, (cx_ - 1) + (cy_ - 1) * 9, 1);
  double maxValue = 1;
  if (perBlock > 3) {
    double actualMax = 0;
    for (size_t k = 3; k < perBlock; ++k) actualMax = std::max(actualMax, std::fabs(factors[k]));
    // The largest AC magnitude is quantised to 0..82; maxValue is the bound that digit stands for,
    // and every AC factor below is scaled by it.
    const int quantisedMax = std::clamp(static_cast<int>(std::floor(actualMax * 166 - 0.5)), 0, 82);
    maxValue = (quantisedMax + 1) / 166.0;
    appendBase83(out, quantisedMax, 1);
  } else {
    appendBase83(out, 0, 1);
  }
  // The DC colour is packed as 24-bit sRGB, red highest, into four digits.
  appendBase83(
      out,
      (linearToSrgb(factors[0]) << 16) + (linearToSrgb(factors[1]) << 8) + linearToSrgb(factors[2]),
      4);
  for (size_t k = 3; k < perBlock; k += 3) {
    int q[3];
    for (int c = 0; c < 3; ++c) {
      // Each channel maps to 0..18 around 9; three of them packed in base 19 reach at most 6858,
      // which fits in two base-83 digits (6889).
      q[c] = std::clamp(
          static_cast<int>(std::floor(signPow(factors[k + c] / maxValue, 0.5) * 9 + 9.5)), 0, 18);
    }
    appendBase83(out, q[0] * 19 * 19 + q[1] * 19 + q[2], 2);
  }
  return out;
}

Result<std::string> encodeBlurhash(const Image& image, int cx, int cy, int threads) {
  auto enc = BlurhashEncoder::create(image.width(), image.height(), cx, cy);
  if (!enc) return fail(enc.error());
  // Below 65536 pixels, say 200 x 300, a single thread does all the blocks.
  if (static_cast<long long>(image.width()) * image.height() < (1 << 16)) threads = 1;
  // Each call of the lambda adds blocks b0 up to b1; addBlock writes only its own block's slot, so
  // calls on different ranges do not overlap.
  parallelRanges(enc->blockCount(), threads, [&](int b0, int b1) {
    for (int b = b0; b < b1; ++b) enc->addBlock(image, b);
  });
  return enc->finish();
}

}  // namespace lumora
