/*
 * Decodes PNG fixtures covering every colour type and legal bit depth, interlacing, palette and
 * colour-key transparency, corrupt input and oversized headers, and checks each pixel against
 * premultiplied 8-bit RGBA that the test computes itself. Expected values come from to8 and
 * premultiplied, which apply the scaling and rounding the decoder has to match; expectPixels
 * allows a difference of 1 per channel.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "fixtures.h"
#include "imaging/png_decode.h"

namespace lumora {
namespace {

using testing::Bytes;
using testing::PngParams;
using Px = std::array<int, 4>;

// 16-bit values are divided by 257 and rounded, so 65535 maps to 255 and 257 to 1; lower depths
// scale by 255 / max with truncation, so value 1 at depth 2 gives 85.
uint8_t to8(int v, int depth) {
  if (depth == 16) return static_cast<uint8_t>(std::lround(v / 257.0));
  return static_cast<uint8_t>(v * 255 / ((1 << depth) - 1));
}

Px premultiplied(int r, int g, int b, int a) {
  // Rounds c * a / 255 by adding 127: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
  auto m = [a](int c) { return (c * a + 127) / 255; };
  return {m(r), m(g), m(b), a};
}

void expectPixels(const Bytes& png, int w, int h, const std::function<Px(int, int)>& want,
                  const std::string& what) {
  // An ASSERT failure here returns only from this helper; the calling test carries on to its next
  // step but is still marked failed.
  auto img = decodePng(png);
  ASSERT_TRUE(img) << what << ": " << img.error().text();
  ASSERT_EQ(img->width(), w) << what;
  ASSERT_EQ(img->height(), h) << what;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Px e = want(x, y);
      for (int c = 0; c < 4; ++c) {
        ASSERT_NEAR(img->row(y)[4 * x + c], e[c], 1)
            << what << " at " << x << "," << y << " channel " << c;
      }
    }
  }
}

struct DepthCase {
  int colorType;
  int depth;
  bool interlaced;
};

class PngColourTypes : public ::testing::TestWithParam<DepthCase> {};

TEST_P(PngColourTypes, DecodeToPremultipliedRgba) {
  const auto [ct, depth, interlaced] = GetParam();
  const int w = 9, h = 7;
  const int maxv = (1 << depth) - 1;
  // A per-channel value that varies with position and stays within 0..maxv at any depth.
  auto val = [maxv](int x, int y, int k) { return (x * 37 + y * 101 + k * 53) % (maxv + 1); };
  PngParams s;
  s.width = w;
  s.height = h;
  s.colorType = ct;
  s.bitDepth = depth;
  s.interlaced = interlaced;
  s.sample = [&](int x, int y) {
    std::vector<uint16_t> v;
    // The same channel counts as the fixture's channelsOf: grey 1, grey+alpha 2, RGB 3, RGBA 4.
    const int n = ct == 0 ? 1 : ct == 4 ? 2 : ct == 2 ? 3 : 4;
    for (int k = 0; k < n; ++k) v.push_back(static_cast<uint16_t>(val(x, y, k)));
    return v;
  };
  auto want = [&](int x, int y) -> Px {
    auto c = [&](int k) { return to8(val(x, y, k), depth); };
    switch (ct) {
      case 0:
        // Grey is copied into all three colour channels; types 4 and 6 carry alpha and so are
        // premultiplied.
        return {c(0), c(0), c(0), 255};
      case 4:
        return premultiplied(c(0), c(0), c(0), c(1));
      case 2:
        return {c(0), c(1), c(2), 255};
      default:
        return premultiplied(c(0), c(1), c(2), c(3));
    }
  };
  expectPixels(testing::makePng(s), w, h, want,
               "type " + std::to_string(ct) + " depth " + std::to_string(depth) +
                   (interlaced ? " interlaced" : ""));
}

// Depths 1, 2 and 4 appear only for grey, since PNG allows them only for grey and palette images;
// palettes are tested separately below.
INSTANTIATE_TEST_SUITE_P(AllDepths, PngColourTypes,
                         ::testing::Values(DepthCase{0, 1, false}, DepthCase{0, 2, false},
                                           DepthCase{0, 4, false}, DepthCase{0, 8, false},
                                           DepthCase{0, 16, false}, DepthCase{4, 8, false},
                                           DepthCase{4, 16, false}, DepthCase{2, 8, false},
                                           DepthCase{2, 16, false}, DepthCase{6, 8, false},
                                           DepthCase{6, 16, false}, DepthCase{0, 4, true},
                                           DepthCase{2, 16, true}, DepthCase{6, 8, true}));

TEST(PngTest, PaletteWithTransparencyAtEveryDepth) {
  for (int depth : {1, 2, 4, 8}) {
    for (bool interlaced : {false, true}) {
      PngParams s;
      s.width = 5;
      s.height = 3;
      s.colorType = 3;
      s.bitDepth = depth;
      s.interlaced = interlaced;
      s.palette = {{10, 20, 30}, {200, 100, 50}};
      // The index alternates in a checkerboard: entry 0 decodes to transparent black, entry 1 to
      // (100, 50, 25, 128) after premultiplying.
      s.paletteAlpha = {0, 128};  // entry 0 fully transparent, entry 1 half
      s.sample = [](int x, int y) {
        return std::vector<uint16_t>{static_cast<uint16_t>((x + y) % 2)};
      };
      expectPixels(
          testing::makePng(s), 5, 3,
          [](int x, int y) -> Px {
            return (x + y) % 2 == 0 ? Px{0, 0, 0, 0} : premultiplied(200, 100, 50, 128);
          },
          "palette depth " + std::to_string(depth));
    }
  }
}

TEST(PngTest, ColourKeyTransparencyForGreyAndRgb) {
  PngParams grey;
  grey.width = 4;
  grey.height = 1;
  grey.colorType = 0;
  grey.bitDepth = 8;
  grey.trnsColor = {50};
  grey.sample = [](int x, int) {
    return std::vector<uint16_t>{static_cast<uint16_t>(x == 1 ? 50 : 60)};
  };
  expectPixels(
      testing::makePng(grey), 4, 1,
      [](int x, int) -> Px {
        // Only the exact key value 50 becomes transparent; 60 stays opaque grey.
        return x == 1 ? Px{0, 0, 0, 0} : Px{60, 60, 60, 255};
      },
      "grey tRNS");

  PngParams rgb;
  rgb.width = 3;
  rgb.height = 2;
  rgb.colorType = 2;
  rgb.bitDepth = 16;
  rgb.trnsColor = {1000, 2000, 3000};
  rgb.sample = [](int x, int y) {
    // The 16-bit samples at (0,0) and (1,1) match the key; the others decode through division by
    // 257 to (255, 0, 1).
    return x == y ? std::vector<uint16_t>{1000, 2000, 3000} : std::vector<uint16_t>{65535, 0, 257};
  };
  expectPixels(
      testing::makePng(rgb), 3, 2,
      [](int x, int y) -> Px {
        return x == y ? Px{0, 0, 0, 0} : Px{255, 0, 1, 255};
      },
      "rgb tRNS");
}

TEST(PngTest, BrokenInputFails) {
  PngParams s;
  s.sample = [](int, int) { return std::vector<uint16_t>{1, 2, 3, 255}; };
  Bytes good = testing::makePng(s);

  Bytes badCrc = good;
  // Byte 29 comes after the 8-byte signature, IHDR's length and type (8 bytes) and its 13 data
  // bytes, so it is the first byte of the IHDR CRC.
  badCrc[29] ^= 0xFF;  // IHDR checksum
  auto r = decodePng(badCrc);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("png: ", 0), 0u) << r.error().text();

  // Drops the final 20 bytes, which include the whole 12-byte IEND chunk.
  Bytes truncated(good.begin(), good.begin() + good.size() - 20);
  EXPECT_FALSE(decodePng(truncated));
  EXPECT_FALSE(decodePng(Bytes(good.begin(), good.begin() + 10)));
  EXPECT_FALSE(decodePng(Bytes{}));
}

TEST(PngTest, RefusesHugeDimensionsBeforeAllocating) {
  PngParams s;
  s.sample = [](int, int) { return std::vector<uint16_t>{1, 2, 3, 255}; };
  Bytes b = testing::makePng(s);
  // IHDR width at 16, height at 20; patch both to 100000 and fix the checksum.
  for (int off : {16, 20}) {
    b[off] = 0;
    b[off + 1] = 0x01;
    b[off + 2] = 0x86;
    b[off + 3] = 0xA0;
  }
  // The checksum must be recomputed, or the decoder would stop at the CRC error before reaching
  // the size check; this is PNG's reflected CRC-32, with initial and final XOR of all ones, over
  // bytes 12..28, which hold IHDR's type and data.
  uint32_t crc = 0xFFFFFFFF;
  for (int i = 12; i < 29; ++i) {
    crc ^= b[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  crc ^= 0xFFFFFFFF;
  // Stored big-endian right after the chunk data.
  b[29] = crc >> 24;
  b[30] = (crc >> 16) & 0xFF;
  b[31] = (crc >> 8) & 0xFF;
  b[32] = crc & 0xFF;
  auto r = decodePng(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "image too large: 100000x100000 pixels (max 200000000)");
}

}  // namespace
}  // namespace lumora
