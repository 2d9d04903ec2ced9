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

void appendBase83(std::string& out, int value, int length) {
  for (int i = 1; i <= length; ++i) {
    int divisor = 1;
    for (int k = 0; k < length - i; ++k) divisor *= 83;
    out += kBase83[(value / divisor) % 83];
  }
}

std::array<float, 256> makeLinearTable() {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const double v = i / 255.0;
    t[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return t;
}

int linearToSrgb(double value) {
  const double v = std::clamp(value, 0.0, 1.0);
  if (v <= 0.0031308) return static_cast<int>(v * 12.92 * 255 + 0.5);
  return static_cast<int>((1.055 * std::pow(v, 1 / 2.4) - 0.055) * 255 + 0.5);
}

double signPow(double v, double e) {
  return std::copysign(std::pow(std::fabs(v), e), v);
}

// Rows are summed in fixed blocks, and block sums are added in order, so the
// result does not depend on how many threads shared the work.
constexpr int kBlockRows = 32;
constexpr int kLanes = 8;

}  // namespace

Result<std::string> encodeBlurhash(const Image& image, int cx, int cy, int threads) {
  if (cx < 1 || cx > 9 || cy < 1 || cy > 9) {
    return fail("blurhash: components out of range (1 to 9)");
  }
  if (image.empty()) return fail("blurhash: empty image");
  const int w = image.width();
  const int h = image.height();
  static_assert(sizeof(float) == 4);
  const std::array<float, 256> toLinear = makeLinearTable();

  // cos(pi * i * x / w) for each horizontal component, and likewise down.
  const int paddedW = (w + kLanes - 1) / kLanes * kLanes;
  std::vector<float> cosX(static_cast<size_t>(cx) * paddedW, 0.0f);
  for (int i = 0; i < cx; ++i) {
    for (int x = 0; x < w; ++x) {
      cosX[static_cast<size_t>(i) * paddedW + x] =
          static_cast<float>(std::cos(std::numbers::pi * i * x / w));
    }
  }
  std::vector<double> cosY(static_cast<size_t>(cy) * h);
  for (int j = 0; j < cy; ++j) {
    for (int y = 0; y < h; ++y) {
      cosY[static_cast<size_t>(j) * h + y] = std::cos(std::numbers::pi * j * y / h);
    }
  }

  // For every block of rows: sum[j][i][c] over its pixels of cosY * cosX * linear.
  const int blocks = (h + kBlockRows - 1) / kBlockRows;
  const size_t perBlock = static_cast<size_t>(cx) * cy * 3;
  std::vector<double> blockSums(static_cast<size_t>(blocks) * perBlock, 0.0);
  if (static_cast<long long>(w) * h < (1 << 16)) threads = 1;

  parallelRanges(blocks, threads, [&](int b0, int b1) {
    // Planar linear-light rows, padded to whole lanes with zeros.
    const int padded = (w + kLanes - 1) / kLanes * kLanes;
    std::vector<float> lin(static_cast<size_t>(padded) * 3, 0.0f);
    float* planes[3] = {lin.data(), lin.data() + padded, lin.data() + 2 * padded};
    std::vector<float> rowSum(static_cast<size_t>(cx) * 3);
    for (int b = b0; b < b1; ++b) {
      double* sums = &blockSums[static_cast<size_t>(b) * perBlock];
      const int yEnd = std::min(h, (b + 1) * kBlockRows);
      for (int y = b * kBlockRows; y < yEnd; ++y) {
        const uint8_t* p = image.row(y);
        for (int x = 0; x < w; ++x) {
          planes[0][x] = toLinear[p[4 * x]];
          planes[1][x] = toLinear[p[4 * x + 1]];
          planes[2][x] = toLinear[p[4 * x + 2]];
        }
        for (int i = 0; i < cx; ++i) {
          const float* cs = &cosX[static_cast<size_t>(i) * padded];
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
        for (int j = 0; j < cy; ++j) {
          const double cyv = cosY[static_cast<size_t>(j) * h + y];
          double* s = sums + static_cast<size_t>(j) * cx * 3;
          for (int k = 0; k < cx * 3; ++k) s[k] += cyv * rowSum[k];
        }
      }
    }
  });

  std::vector<double> factors(perBlock, 0.0);
  for (int b = 0; b < blocks; ++b) {
    for (size_t k = 0; k < perBlock; ++k) factors[k] += blockSums[b * perBlock + k];
  }
  // factors[(j * cx + i) * 3 + c]; normalisation 1 for DC, 2 for AC terms.
  const double pixels = static_cast<double>(w) * h;
  for (size_t k = 0; k < perBlock; ++k) factors[k] *= (k < 3 ? 1.0 : 2.0) / pixels;

  std::string out;
  out.reserve(4 + 2 * perBlock / 3);
  appendBase83(out, (cx - 1) + (cy - 1) * 9, 1);
  double maxValue = 1;
  if (perBlock > 3) {
    double actualMax = 0;
    for (size_t k = 3; k < perBlock; ++k) actualMax = std::max(actualMax, std::fabs(factors[k]));
    const int quantisedMax = std::clamp(static_cast<int>(std::floor(actualMax * 166 - 0.5)), 0, 82);
    maxValue = (quantisedMax + 1) / 166.0;
    appendBase83(out, quantisedMax, 1);
  } else {
    appendBase83(out, 0, 1);
  }
  appendBase83(
      out,
      (linearToSrgb(factors[0]) << 16) + (linearToSrgb(factors[1]) << 8) + linearToSrgb(factors[2]),
      4);
  for (size_t k = 3; k < perBlock; k += 3) {
    int q[3];
    for (int c = 0; c < 3; ++c) {
      q[c] = std::clamp(
          static_cast<int>(std::floor(signPow(factors[k + c] / maxValue, 0.5) * 9 + 9.5)), 0, 18);
    }
    appendBase83(out, q[0] * 19 * 19 + q[1] * 19 + q[2], 2);
  }
  return out;
}

}  // namespace lumora
