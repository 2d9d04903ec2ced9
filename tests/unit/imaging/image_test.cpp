/*
 * Checks the Image basics: zero-filled blank buffers, tightly packed 4-byte rows, the size limits
 * in checkImageSize and the rounding in premultiplyAlpha.
 */
#include "imaging/image.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(ImageTest, BlankIsTransparentBlackWithTightRows) {
  auto img = Image::blank(3, 2);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width(), 3);
  EXPECT_EQ(img->height(), 2);
  // Three pixels of four bytes with no padding, so row 1 starts at byte 12.
  EXPECT_EQ(img->stride(), 12u);
  for (size_t i = 0; i < img->byteSize(); ++i) EXPECT_EQ(img->data()[i], 0);
  EXPECT_EQ(img->row(1), img->data() + 12);
}

TEST(ImageTest, SizeLimits) {
  struct Case {
    int64_t w, h;
    bool ok;
  } cases[] = {
      {1, 1, true},          {65535, 3000, true}, {16320, 12240, true},  // a 200 MP sensor
      {0, 10, false},        {10, -1, false},     {65536, 1, false},
      {20000, 10001, false},  // 200,020,000 pixels
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(checkImageSize(c.w, c.h)), c.ok) << c.w << "x" << c.h;
  }
  EXPECT_EQ(checkImageSize(20000, 10001).error().text(),
            "image too large: 20000x10001 pixels (max 200000000)");
  // 70000 is over the per-side limit, so blank refuses it as well.
  EXPECT_FALSE(Image::blank(70000, 1));
}

TEST(ImageTest, PremultiplyRoundsToNearest) {
  uint8_t px[] = {255, 128, 1, 128, 200, 100, 50, 0, 10, 20, 30, 255};
  premultiplyAlpha(px, 3);
  EXPECT_EQ(px[0], 128);  // 255 * 128 / 255
  EXPECT_EQ(px[1], 64);   // 128 * 128 / 255 = 64.25
  EXPECT_EQ(px[2], 1);    // 0.502 rounds up
  EXPECT_EQ(px[3], 128);
  EXPECT_EQ(px[4], 0);  // fully transparent is black
  EXPECT_EQ(px[6], 0);
  EXPECT_EQ(px[8], 10);  // opaque unchanged
  EXPECT_EQ(px[10], 30);
}

}  // namespace
}  // namespace lumora
