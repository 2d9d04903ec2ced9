/*
 * Compares encodeBlurhash against a slow reference encoder written out in the test, and also
 * checks fixed hashes for flat images and argument errors. The reference computes each cosine
 * component by summing over every pixel in linear light, then quantises the results and writes
 * them in base 83. Any shortcut in the real encoder must therefore produce identical strings.
 */
#include "imaging/blurhash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fixtures.h"

namespace lumora {
namespace {

// The textbook encoder: direct double sums over every pixel, no tables.
std::string referenceBlurhash(const Image& img, int cx, int cy) {
  const char* b83 =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~";
  // Writes v as len base-83 digits, most significant first.
  auto enc = [&](int v, int len) {
    std::string s;
    for (int i = 1; i <= len; ++i) s += b83[(v / static_cast<int>(std::pow(83, len - i))) % 83];
    return s;
  };
  // Converts an sRGB byte to linear light with the standard transfer curve. srgb below is its
  // inverse, clamped and rounded to a byte.
  auto lin = [](int v) {
    double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  auto srgb = [](double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? static_cast<int>(v * 12.92 * 255 + 0.5)
                          : static_cast<int>((1.055 * std::pow(v, 1 / 2.4) - 0.055) * 255 + 0.5);
  };
  const int w = img.width(), h = img.height();
  std::vector<std::array<double, 3>> f;
  for (int j = 0; j < cy; ++j) {
    for (int i = 0; i < cx; ++i) {
      std::array<double, 3> s{0, 0, 0};
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const double basis =
              std::cos(std::numbers::pi * i * x / w) * std::cos(std::numbers::pi * j * y / h);
          // Pixels are four bytes each, and only the first three channels enter the sum.
          for (int c = 0; c < 3; ++c) s[c] += basis * lin(img.row(y)[4 * x + c]);
        }
      }
      // The DC term is a plain mean; every AC term is doubled.
      const double norm = (i == 0 && j == 0 ? 1 : 2) / static_cast<double>(w * h);
      for (auto& v : s) v *= norm;
      f.push_back(s);
    }
  }
  // Size flag: for 4 by 3 components it is 3 + 2 * 9 = 21.
  std::string out = enc((cx - 1) + (cy - 1) * 9, 1);
  double maxAc = 0;
  for (size_t k = 1; k < f.size(); ++k) {
    for (double v : f[k]) maxAc = std::max(maxAc, std::fabs(v));
  }
  // Worked example: a maxAc of 0.1 gives floor(16.1) = 16, so maxValue is 17/166. When only the DC
  // term exists, the flag is written as 0.
  const int qMax = std::clamp(static_cast<int>(std::floor(maxAc * 166 - 0.5)), 0, 82);
  const double maxValue = (qMax + 1) / 166.0;
  out += enc(f.size() > 1 ? qMax : 0, 1);
  out += enc((srgb(f[0][0]) << 16) + (srgb(f[0][1]) << 8) + srgb(f[0][2]), 4);
  for (size_t k = 1; k < f.size(); ++k) {
    int q[3];
    for (int c = 0; c < 3; ++c) {
      const double v = f[k][c] / maxValue;
      // A sign-preserving square root scaled to 0..18. The three channels then fit in 19^3 = 6859
      // values, which is two base-83 digits.
      q[c] = std::clamp(
          static_cast<int>(std::floor(std::copysign(std::sqrt(std::fabs(v)), v) * 9 + 9.5)), 0, 18);
    }
    // For 4 by 3 components the string is 1 + 1 + 4 + 11 * 2 = 28 characters.
    out += enc(q[0] * 361 + q[1] * 19 + q[2], 2);
  }
  return out;
}

TEST(BlurhashTest, BlackImageGivesThePlaceholder) {
  auto h = encodeBlurhash(testing::solidImage(50, 30, 0, 0, 0));
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, "L00000fQfQfQfQfQfQfQfQfQfQfQ");
  // Fully transparent pixels count as black.
  EXPECT_EQ(*encodeBlurhash(testing::solidImage(7, 9, 0, 0, 0, 0)), *h);
}

TEST(BlurhashTest, SolidWhite) {
  // The basis sums cos(pi * i * x / w) from x = 0, so odd components of a flat
  // image are not zero.
  Image white = testing::solidImage(4, 4, 255, 255, 255);
  auto h = encodeBlurhash(white);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, "L~TSUA~qfQ~q~q%MfQ%MfQfQfQfQ");
  EXPECT_EQ(*h, referenceBlurhash(white, 4, 3));
}

TEST(BlurhashTest, MatchesTheTextbookEncoder) {
  // A 1 by 1 image and a 200 by 3 strip cover degenerate widths and heights.
  for (auto [w, h] : {std::pair{64, 48}, {37, 91}, {1, 1}, {200, 3}}) {
    Image img = testing::photoLikeImage(w, h);
    auto got = encodeBlurhash(img);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 28u);
    EXPECT_EQ(*got, referenceBlurhash(img, 4, 3)) << w << "x" << h;
  }
  Image img = testing::photoLikeImage(40, 40);
  // 9 by 9 and 1 by 1 are the largest and smallest component counts.
  EXPECT_EQ(*encodeBlurhash(img, 9, 9), referenceBlurhash(img, 9, 9));
  EXPECT_EQ(*encodeBlurhash(img, 1, 1), referenceBlurhash(img, 1, 1));
}

TEST(BlurhashTest, ThreadsDoNotChangeTheResult) {
  Image img = testing::photoLikeImage(1000, 777);
  // The last argument is a thread count, and splitting the work must not change the rounding.
  EXPECT_EQ(*encodeBlurhash(img, 4, 3, 1), *encodeBlurhash(img, 4, 3, 2));
}

TEST(BlurhashTest, RejectsBadArguments) {
  Image img = testing::solidImage(2, 2, 1, 1, 1);
  EXPECT_FALSE(encodeBlurhash(img, 0, 3));
  EXPECT_FALSE(encodeBlurhash(img, 4, 10));
  // Zero or ten components, or an empty image, give an error instead of a hash.
  EXPECT_FALSE(encodeBlurhash(Image{}));
}

}  // namespace
}  // namespace lumora
