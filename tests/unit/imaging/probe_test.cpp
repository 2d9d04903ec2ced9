/*
 * Exercises probeDimensions on bytes and on files. JPEG and PNG headers must yield the right size,
 * malformed or unsupported input must give the exact error text, and sniffImageFormat must match
 * only a full signature. Bad JPEGs are made by patching a good one relative to the frame header
 * that testing::findSof locates.
 */
#include "imaging/probe.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "imaging/jpeg_encode.h"

namespace lumora {
namespace {

using testing::Bytes;

// Throws with the encoder's message on failure, so a broken fixture aborts the test instead of
// probing an empty buffer.
Bytes jpeg(int w, int h) {
  auto b = encodeJpeg(testing::solidImage(w, h, 9, 9, 9), 80);
  if (!b) throw std::runtime_error(b.error().text());
  return *b;
}

TEST(ProbeTest, ReadsJpegFrameHeaderPastLargeSegments) {
  Bytes b = jpeg(123, 45);
  // An EXIF-sized APP1 and an ICC-sized APP2 before the frame header.
  b = testing::insertSegment(b, 0xE2, Bytes(65000, 0xAB));
  // Both payloads are near the 65535-byte segment limit, and this one is all 0xFF. The frame
  // header is therefore reached only by skipping segments by their declared length.
  b = testing::insertSegment(b, 0xE1, Bytes(60000, 0xFF));
  auto size = probeDimensions(b);
  ASSERT_TRUE(size) << size.error().text();
  EXPECT_EQ(*size, (ImageSize{123, 45}));

  testing::TempDir dir;
  testing::writeFile(dir.file("a.jpg"), b);
  auto fromFile = probeDimensions(dir.file("a.jpg"));
  ASSERT_TRUE(fromFile) << fromFile.error().text();
  EXPECT_EQ(*fromFile, (ImageSize{123, 45}));
}

TEST(ProbeTest, ReadsProgressiveJpegAndPng) {
  testing::JpegParams entry;
  entry.width = 31;
  entry.height = 17;
  entry.progressive = true;
  entry.sample = [](int, int) { return std::vector<uint8_t>{1, 2, 3}; };
  auto p = probeDimensions(testing::makeJpeg(entry));
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(*p, (ImageSize{31, 17}));

  testing::PngParams png;
  png.width = 300;
  png.height = 2;
  png.colorType = 0;
  png.bitDepth = 1;
  png.sample = [](int, int) { return std::vector<uint16_t>{1}; };
  auto q = probeDimensions(testing::makePng(png));
  ASSERT_TRUE(q) << q.error().text();
  EXPECT_EQ(*q, (ImageSize{300, 2}));
}

TEST(ProbeTest, RejectsWhatTheDecodersRefuse) {
  Bytes good = jpeg(8, 8);
  // From the marker at sof, sof+1 is the marker code, sof+5..6 is the big-endian height and
  // sof+7..8 is the width.
  const long sof = testing::findSof(good);

  struct Case {
    std::string name;
    Bytes data;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "image: unknown format"});
  cases.push_back(
      {"gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "image: unknown format"});
  cases.push_back({"soi only", Bytes{0xFF, 0xD8}, "jpeg: unexpected end of data in header"});
  // Keeping sof+4 bytes leaves the marker and length but ends before the dimensions.
  cases.push_back({"cut in header", Bytes(good.begin(), good.begin() + sof + 4),
                   "jpeg: unexpected end of data in header"});
  Bytes lossless = good;
  lossless[sof + 1] = 0xC3;
  cases.push_back({"lossless", lossless, "jpeg: unsupported coding process (SOF3)"});
  Bytes zeroHeight = good;
  zeroHeight[sof + 5] = 0;
  zeroHeight[sof + 6] = 0;
  cases.push_back({"zero height", zeroHeight, "image has no pixels: 8x0"});
  Bytes huge = good;
  // 0xEA60 is 60000, so 60000x60000 gives 3.6e9 pixels, which exceeds the limit in the expected
  // text.
  huge[sof + 5] = huge[sof + 7] = 0xEA;
  huge[sof + 6] = huge[sof + 8] = 0x60;
  cases.push_back({"huge", huge, "image too large: 60000x60000 pixels (max 200000000)"});
  Bytes badLength = Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01};
  cases.push_back({"bad length", badLength, "jpeg: invalid segment length"});
  Bytes noFrame = Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
  cases.push_back({"scan first", noFrame, "jpeg: no frame header before image data"});

  testing::PngParams png;
  png.sample = [](int, int) { return std::vector<uint16_t>{1, 2, 3, 4}; };
  Bytes p = testing::makePng(png);
  Bytes badCrc = p;
  // Offset 30 lies in the IHDR CRC (bytes 29..32), so flipping a bit there fails the checksum.
  badCrc[30] ^= 1;
  cases.push_back({"png crc", badCrc, "png: invalid format: invalid checksum"});
  cases.push_back(
      {"png short", Bytes(p.begin(), p.begin() + 20), "png: unexpected end of data in header"});

  for (const auto& c : cases) {
    auto r = probeDimensions(c.data);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
}

TEST(ProbeTest, MissingFileGivesOpenError) {
  auto r = probeDimensions(std::string("/nonexistent/x.jpg"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open /nonexistent/x.jpg: no such file or directory");
}

TEST(ProbeTest, SniffsBySignature) {
  EXPECT_EQ(sniffImageFormat(Bytes{0xFF, 0xD8, 0xFF}), ImageFormat::kJpeg);
  EXPECT_EQ(sniffImageFormat(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}),
            ImageFormat::kPng);
  // Half a signature is not enough; a PNG match needs all eight bytes.
  EXPECT_EQ(sniffImageFormat(Bytes{0x89, 'P', 'N', 'G'}), ImageFormat::kUnknown);
  EXPECT_EQ(sniffImageFormat(Bytes{}), ImageFormat::kUnknown);
}

}  // namespace
}  // namespace lumora
