/*
 * Checks scaleCatmullRom against a double-precision reference built here. Its optimised path, its
 * baseline path and every thread count must agree byte for byte. Flat, transparent and same-size
 * inputs are tested too, along with the computeAxisTaps tables. Pixels are premultiplied RGBA, so
 * colour is also expected to stay at or below alpha.
 */
#include "imaging/resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "fixtures.h"
#include "imaging/resize_weights.h"

namespace lumora {
namespace {

// Straightforward double-precision reference: separable, horizontal first,
// unrounded intermediate, the same kernel widening and renormalisation.
struct Contrib {
  // Source column or row read by this tap.
  int index;
  double weight;
};

// When shrinking, support widens from 2 to 2*scale and distances shrink by 1/scale, and weights
// are renormalised so clipped edge taps still sum to 1. Example 40->100: scale is 0.4 and x=0 has
// centre -0.3, so only c=0 (t=0.3) and c=1 (t=1.3) are used.
std::vector<std::vector<Contrib>> referenceTaps(int src, int dst) {
  const double scale = static_cast<double>(src) / dst;
  const double half = scale > 1 ? 2 * scale : 2;
  const double arg = scale > 1 ? 1 / scale : 1;
  std::vector<std::vector<Contrib>> out(dst);
  for (int x = 0; x < dst; ++x) {
    const double center = (x + 0.5) * scale - 0.5;
    double total = 0;
    for (int c = std::max(0, static_cast<int>(std::floor(center - half)));
         c < std::min(src, static_cast<int>(std::ceil(center + half))); ++c) {
      const double t = std::fabs((center - c) * arg);
      double w = 0;
      if (t < 1) {
        // Cubic with a = -0.5: this piece covers t < 1, the next covers 1 <= t < 2, and the weight
        // is zero beyond.
        w = 1.5 * t * t * t - 2.5 * t * t + 1;
      } else if (t < 2) {
        w = -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
      }
      // Zero-weight taps are dropped, so they neither count in total nor appear as taps.
      if (w == 0) continue;
      out[x].push_back({c, w});
      total += w;
    }
    for (auto& c : out[x]) c.weight /= total;
  }
  return out;
}

// A horizontal pass fills an unrounded w x srcHeight buffer, then a vertical pass runs. Only the
// final values are clamped, which is why the test allows one level.
std::vector<double> referenceScale(const Image& src, int w, int h) {
  const auto xt = referenceTaps(src.width(), w);
  const auto yt = referenceTaps(src.height(), h);
  std::vector<double> mid(static_cast<size_t>(w) * src.height() * 4);
  for (int y = 0; y < src.height(); ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        double s = 0;
        for (auto& t : xt[x]) s += t.weight * src.row(y)[4 * t.index + c];
        mid[(static_cast<size_t>(y) * w + x) * 4 + c] = s;
      }
    }
  }
  std::vector<double> out(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        double s = 0;
        for (auto& t : yt[y]) s += t.weight * mid[(static_cast<size_t>(t.index) * w + x) * 4 + c];
        out[(static_cast<size_t>(y) * w + x) * 4 + c] = std::clamp(s, 0.0, 255.0);
      }
      // Premultiplied colour cannot exceed alpha.
      double* p = &out[(static_cast<size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) p[c] = std::min(p[c], p[3]);
    }
  }
  return out;
}

// The image is deterministic for a seed. Colour is premultiplied by rounding v*a/255, so each
// channel is at most alpha, and without alpha every pixel is opaque.
Image noisyImage(int w, int h, unsigned seed, bool alpha) {
  std::mt19937 rng(seed);
  return testing::makeImage(w, h, [&](int x, int y) {
    const uint8_t a = alpha ? static_cast<uint8_t>(rng() % 256) : 255;
    auto c = [&](int base) {
      const int v = (base + x * 3 + y * 2 + static_cast<int>(rng() % 64)) % 256;
      return static_cast<uint8_t>((v * a + 127) / 255);
    };
    return std::array<uint8_t, 4>{c(0), c(80), c(160), a};
  });
}

TEST(ResizeTest, MatchesDoublePrecisionReferenceWithinOneLevel) {
  struct Case {
    int sw, sh, dw, dh;
    bool alpha;
  } cases[] = {
      {300, 200, 20, 13, false}, {301, 97, 150, 48, true}, {64, 64, 63, 63, false},
      {40, 30, 100, 75, true},   {7, 5, 3, 2, false},      {1, 1, 5, 3, true},
      {2000, 3, 200, 1, false},  {3, 500, 1, 37, true},    {1000, 10, 1000, 3, false},
  };
  for (const auto& c : cases) {
    Image src = noisyImage(c.sw, c.sh, c.sw * 31 + c.dh, c.alpha);
    auto dst = scaleCatmullRom(src, c.dw, c.dh);
    ASSERT_TRUE(dst) << dst.error().text();
    auto baseline = scaleCatmullRomBaseline(src, c.dw, c.dh);
    ASSERT_TRUE(baseline);
    // The optimised path must equal scaleCatmullRomBaseline exactly before either is compared with
    // the reference.
    EXPECT_EQ(0, std::memcmp(dst->data(), baseline->data(), dst->byteSize()))
        << "vector paths differ for " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    ASSERT_EQ(dst->width(), c.dw);
    ASSERT_EQ(dst->height(), c.dh);
    auto ref = referenceScale(src, c.dw, c.dh);
    double worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      worst = std::max(worst, std::fabs(dst->data()[i] - ref[i]));
    }
    // One level covers rounding the integer output against the unrounded reference.
    EXPECT_LE(worst, 1.0) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// A solid source must stay exactly solid after a large shrink, which holds only if the fixed-point
// weights sum exactly to one.
TEST(ResizeTest, FlatAreasStayExactlyFlat) {
  Image src = testing::solidImage(1234, 567, 17, 200, 99);
  auto dst = scaleCatmullRom(src, 200, 92);
  ASSERT_TRUE(dst);
  for (size_t i = 0; i < dst->byteSize(); i += 4) {
    ASSERT_EQ(dst->data()[i], 17);
    ASSERT_EQ(dst->data()[i + 1], 200);
    ASSERT_EQ(dst->data()[i + 2], 99);
    ASSERT_EQ(dst->data()[i + 3], 255);
  }
}

TEST(ResizeTest, TransparentAreasComeOutBlackWithoutBleeding) {
  // Left half transparent (premultiplied: all zero), right half opaque white.
  Image src = testing::makeImage(400, 100, [](int x, int) {
    return x < 200 ? std::array<uint8_t, 4>{0, 0, 0, 0}
                   : std::array<uint8_t, 4>{255, 255, 255, 255};
  });
  auto dst = scaleCatmullRom(src, 40, 10);
  ASSERT_TRUE(dst);
  // Row 5 is mid-height; pixels 0 and 39 lie far from the edge at output column 20.
  const uint8_t* left = dst->row(5);
  EXPECT_EQ(left[0], 0);
  EXPECT_EQ(left[3], 0);
  const uint8_t* right = dst->row(5) + 4 * 39;
  EXPECT_EQ(right[0], 255);
  EXPECT_EQ(right[3], 255);
  // Negative lobes at the edge must not push colour above alpha anywhere.
  for (size_t i = 0; i < dst->byteSize(); i += 4) {
    for (int c = 0; c < 3; ++c) ASSERT_LE(dst->data()[i + c], dst->data()[i + 3]);
  }
}

TEST(ResizeTest, SameSizeIsAnExactCopy) {
  Image src = noisyImage(33, 17, 5, true);
  auto dst = scaleCatmullRom(src, 33, 17);
  ASSERT_TRUE(dst);
  EXPECT_EQ(0, std::memcmp(src.data(), dst->data(), src.byteSize()));

  // One axis unchanged is the identity on that axis.
  Image column = noisyImage(1, 50, 9, false);
  auto narrow = scaleCatmullRom(column, 1, 50);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(0, std::memcmp(column.data(), narrow->data(), column.byteSize()));
}

// Splitting rows over 1, 2 or 3 threads must not change any byte.
TEST(ResizeTest, ThreadCountDoesNotChangeTheResult) {
  Image src = noisyImage(800, 600, 77, true);
  auto one = scaleCatmullRom(src, 333, 250, 1);
  auto two = scaleCatmullRom(src, 333, 250, 2);
  auto three = scaleCatmullRom(src, 333, 250, 3);
  ASSERT_TRUE(one && two && three);
  EXPECT_EQ(0, std::memcmp(one->data(), two->data(), one->byteSize()));
  EXPECT_EQ(0, std::memcmp(one->data(), three->data(), one->byteSize()));
}

TEST(ResizeTest, WeightsSumToOneAndStayInside) {
  for (auto [src, dst] : {std::pair{4000, 200}, {3000, 2048}, {3, 10}, {1, 1}, {5, 4}, {2, 1}}) {
    // Fixed-point table with taps weights per output, read from start[x].
    AxisTaps t = computeAxisTaps(src, dst);
    ASSERT_EQ(t.taps % 2, 0);
    for (int x = 0; x < dst; ++x) {
      int sum = 0;
      for (int k = 0; k < t.taps; ++k) sum += t.weights[x * t.taps + k];
      // Rounded integer weights must still sum to exactly 1 << kWeightBits.
      EXPECT_EQ(sum, 1 << kWeightBits) << src << "->" << dst << " at " << x;
      EXPECT_GE(t.start[x], 0);
      for (int k = 0; k < t.taps; ++k) {
        if (t.weights[x * t.taps + k] != 0) {
          // Taps past the source end are allowed only with zero weight.
          EXPECT_LT(t.start[x] + k, src);
        }
      }
    }
  }
  EXPECT_DOUBLE_EQ(catmullRom(0), 1);
  EXPECT_DOUBLE_EQ(catmullRom(1), 0);
  // At |t| = 1.5 the outer piece gives -1.6875 + 5.625 - 6 + 2 = -0.0625.
  EXPECT_DOUBLE_EQ(catmullRom(-1.5), -0.0625);
  EXPECT_DOUBLE_EQ(catmullRom(2), 0);
}

}  // namespace
}  // namespace lumora
