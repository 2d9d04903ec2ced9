/*
 * Exercises encodeJpeg and decodeJpeg: round trips, the frame header the encoder writes, quality
 * clamping, sink errors, decoding of grey, progressive and Adobe CMYK files, DCT scaling, and
 * rejection of broken, oversized or scan-heavy input. The grey, progressive, CMYK and many-scan
 * inputs come from the makeJpeg fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures.h"
#include "imaging/jpeg_decode.h"
#include "imaging/jpeg_encode.h"

namespace lumora {
namespace {

using testing::Bytes;

// Largest per-byte difference, using a's size for both, so the two images must have the same
// dimensions.
int maxDiff(const Image& a, const Image& b) {
  int d = 0;
  for (size_t i = 0; i < a.byteSize(); ++i) d = std::max(d, std::abs(a.data()[i] - b.data()[i]));
  return d;
}

TEST(JpegTest, RoundTripKeepsSizeAndColour) {
  Image src = testing::solidImage(37, 21, 200, 40, 90);
  auto bytes = encodeJpeg(src, 95);
  ASSERT_TRUE(bytes) << bytes.error().text();
  auto back = decodeJpeg(*bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->width(), 37);
  EXPECT_EQ(back->height(), 21);
  EXPECT_LE(maxDiff(src, *back), 3);
  // Alpha byte of pixel 7 in row 5: decoded JPEG pixels are opaque.
  EXPECT_EQ(back->row(5)[4 * 7 + 3], 255);
}

TEST(JpegTest, EncodesBaselineWithChromaHalvedBothWays) {
  auto bytes = encodeJpeg(testing::photoLikeImage(64, 48), 80);
  ASSERT_TRUE(bytes);
  const long sof = testing::findSof(*bytes);
  ASSERT_GT(sof, 0);
  const Bytes& b = *bytes;
  // SOF layout after FF C0: length at sof+2, precision at sof+4, height and width at sof+5..8,
  // component count at sof+9, then three bytes per component (id, sampling, table), so the
  // sampling bytes sit at sof+11, 14 and 17.
  EXPECT_EQ(b[sof + 1], 0xC0);   // baseline
  EXPECT_EQ(b[sof + 9], 3);      // components
  // Y at 2x2 against 1x1 for both chroma components means chroma is halved horizontally and
  // vertically.
  EXPECT_EQ(b[sof + 11], 0x22);  // Y sampled 2x2
  EXPECT_EQ(b[sof + 14], 0x11);  // Cb
  EXPECT_EQ(b[sof + 17], 0x11);  // Cr
}

TEST(JpegTest, TransparentPixelsEncodeAsBlack) {
  // Premultiplied transparent pixels have black colour already; alpha is dropped.
  auto bytes = encodeJpeg(testing::solidImage(16, 16, 0, 0, 0, 0), 90);
  ASSERT_TRUE(bytes);
  auto back = decodeJpeg(*bytes);
  ASSERT_TRUE(back);
  EXPECT_LE(back->data()[0], 1);
  EXPECT_EQ(back->data()[3], 255);
}

TEST(JpegTest, QualityIsClampedAndChangesSize) {
  Image img = testing::photoLikeImage(64, 64);
  auto low = encodeJpeg(img, -5), q1 = encodeJpeg(img, 1), high = encodeJpeg(img, 100),
       over = encodeJpeg(img, 1000);
  ASSERT_TRUE(low && q1 && high && over);
  // Quality is clamped into 1..100, so -5 and 1000 must give output byte-identical to 1 and 100.
  EXPECT_EQ(*low, *q1);
  EXPECT_EQ(*high, *over);
  EXPECT_LT(q1->size(), high->size());
}

TEST(JpegTest, SinkErrorStopsAndIsReturned) {
  int calls = 0;
  Status st = encodeJpeg(testing::photoLikeImage(512, 512), 95, [&](std::span<const uint8_t>) {
    ++calls;
    return Status(fail("write x: no space left on device"));
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "write x: no space left on device");
  // Exactly one call: the encoder stops writing after the sink's first error and returns that
  // status unchanged.
  EXPECT_EQ(calls, 1);
}

TEST(JpegTest, DecodesGreyProgressiveAndAdobeCmyk) {
  testing::JpegParams grey;
  grey.components = 1;
  grey.sample = [](int, int) { return std::vector<uint8_t>{77}; };
  auto g = decodeJpeg(testing::makeJpeg(grey));
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_NEAR(g->data()[0], 77, 1);
  // Grey decodes with its value copied into red, green and blue.
  EXPECT_EQ(g->data()[0], g->data()[1]);
  EXPECT_EQ(g->data()[3], 255);

  testing::JpegParams prog;
  prog.progressive = true;
  prog.sample = [](int x, int) { return std::vector<uint8_t>{static_cast<uint8_t>(x * 16), 0, 0}; };
  auto p = decodeJpeg(testing::makeJpeg(prog));
  ASSERT_TRUE(p) << p.error().text();
  // Red at x = 15 is 15 * 16 = 240; the wide tolerance covers lossy coding.
  EXPECT_NEAR(p->row(8)[4 * 15], 240, 12);

  // Adobe CMYK stores inverted ink; (255, 128, 0, 200) means red = 255 * 200 / 255.
  testing::JpegParams cmyk;
  cmyk.components = 4;
  cmyk.sample = [](int, int) { return std::vector<uint8_t>{255, 128, 0, 200}; };
  auto c = decodeJpeg(testing::makeJpeg(cmyk));
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_NEAR(c->data()[0], 200, 3);
  // Green is 128 * 200 / 255, about 100; blue is 0.
  EXPECT_NEAR(c->data()[1], 100, 3);
  EXPECT_NEAR(c->data()[2], 0, 3);
}

TEST(JpegTest, DctScalingShrinksByPowersOfTwo) {
  auto bytes = encodeJpeg(testing::photoLikeImage(100, 60), 90);
  ASSERT_TRUE(bytes);
  // {8} asks for 1/8 scale, rounded up on each side: 100 / 8 = 12.5 gives 13, and 60 / 8 = 7.5
  // gives 8. A factor that is not a power of two is refused.
  auto eighth = decodeJpeg(*bytes, {8});
  ASSERT_TRUE(eighth);
  EXPECT_EQ(eighth->width(), 13);  // ceil(100 / 8)
  EXPECT_EQ(eighth->height(), 8);
  EXPECT_FALSE(decodeJpeg(*bytes, {3}));
}

TEST(JpegTest, BrokenInputFailsWithoutCrashing) {
  auto bytes = encodeJpeg(testing::photoLikeImage(64, 64), 90);
  ASSERT_TRUE(bytes);

  auto empty = decodeJpeg({});
  EXPECT_FALSE(empty);

  // A PNG signature; rfind at position 0 checks that the error text starts with "jpeg: ".
  auto notJpeg = decodeJpeg(Bytes{0x89, 'P', 'N', 'G', 0, 0, 0, 0});
  ASSERT_FALSE(notJpeg);
  EXPECT_EQ(notJpeg.error().text().rfind("jpeg: ", 0), 0u) << notJpeg.error().text();

  // Cut in the middle of the entropy-coded data: libjpeg would pad with grey.
  Bytes truncated(bytes->begin(), bytes->begin() + bytes->size() * 2 / 3);
  auto t = decodeJpeg(truncated);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "jpeg: Premature end of JPEG file");

  // 20 bytes hold SOI and part of the first segment, with no frame or image data.
  Bytes headerOnly(bytes->begin(), bytes->begin() + 20);
  EXPECT_FALSE(decodeJpeg(headerOnly));
}

TEST(JpegTest, RefusesHugeDimensionsBeforeAllocating) {
  auto bytes = encodeJpeg(testing::solidImage(8, 8, 1, 2, 3), 90);
  ASSERT_TRUE(bytes);
  Bytes b = *bytes;
  // Height at sof+5..6 and width at sof+7..8, big-endian; the check must trip on the header before
  // any pixel buffer is allocated.
  const long sof = testing::findSof(b);
  // height and width 60000 each: 3.6 gigapixels.
  b[sof + 5] = 0xEA;
  b[sof + 6] = 0x60;
  b[sof + 7] = 0xEA;
  b[sof + 8] = 0x60;
  auto r = decodeJpeg(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "image too large: 60000x60000 pixels (max 200000000)");
}

TEST(JpegTest, RefusesFilesWithTooManyScans) {
  testing::JpegParams entry;
  entry.width = 8;
  entry.height = 8;
  entry.manyScans = true;
  entry.sample = [](int x, int y) {
    return std::vector<uint8_t>{static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 30), 9};
  };
  // The fixture writes 569 scans, which the decoder must refuse with its own error instead of
  // decoding.
  auto r = decodeJpeg(testing::makeJpeg(entry));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "jpeg: too many scans");
}

}  // namespace
}  // namespace lumora
