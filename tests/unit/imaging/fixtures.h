// Images and EXIF blocks built in memory for the imaging tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace lumora::testing {

using Bytes = std::vector<uint8_t>;

// A premultiplied image whose pixel (x, y) is fn(x, y) as {r, g, b, a}.
Image makeImage(int w, int h, const std::function<std::array<uint8_t, 4>(int, int)>& fn);
Image solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);
// Smooth colour ramps with some texture, opaque.
Image photoLikeImage(int w, int h);

struct PngParams {
  int width = 4;
  int height = 3;
  int colorType = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int bitDepth = 8;
  bool interlaced = false;
  // Raw samples per pixel in file order (1, 2, 3 or 4 values, or one palette
  // index), each in 0 .. 2^bitDepth - 1.
  std::function<std::vector<uint16_t>(int, int)> sample;
  std::vector<std::array<uint8_t, 3>> palette;
  std::vector<uint8_t> paletteAlpha;  // tRNS for palettes
  std::vector<uint16_t> trnsColor;    // tRNS for grey (1 value) or RGB (3 values)
};
Bytes makePng(const PngParams& entry);

struct JpegParams {
  int width = 16;
  int height = 16;
  int components = 3;  // 1 grey, 3 RGB input, 4 CMYK written as Adobe inverted CMYK
  bool progressive = false;
  int quality = 95;
  // Input samples per pixel (components values).
  std::function<std::vector<uint8_t>(int, int)> sample;
  // A custom progressive scan script of this many single-coefficient scans (0: none).
  bool manyScans = false;
};
Bytes makeJpeg(const JpegParams& entry);

// Inserts a segment (marker + payload) right after a JPEG's SOI marker.
Bytes insertSegment(const Bytes& jpeg, uint8_t marker, const Bytes& payload);

// Byte offset of the first SOF marker (FF C0..C2) in a JPEG, or -1.
long findSof(const Bytes& jpeg);

// Builds a TIFF block with IFD0 and optional Exif and GPS sub-directories.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian = false) : big_(bigEndian) {}
  enum Dir { kIfd0, kExif, kGps };
  // Raw value bytes (already in the block's byte order).
  TiffBuilder& add(Dir dir, uint16_t tag, uint16_t type, uint32_t count, Bytes value);
  TiffBuilder& ascii(Dir dir, uint16_t tag, const std::string& text);  // text bytes as given
  TiffBuilder& shortValue(Dir dir, uint16_t tag, uint16_t v);
  TiffBuilder& longValue(Dir dir, uint16_t tag, uint32_t v);
  TiffBuilder& rationals(Dir dir, uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v);
  Bytes build() const;

  Bytes u16(uint16_t v) const;
  Bytes u32(uint32_t v) const;

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;
  };
  bool big_;
  std::vector<Entry> dirs_[3];
};

// "Exif\0\0" followed by the block.
Bytes exifPayload(const Bytes& tiff);

// A scratch directory removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const Bytes& data);

}  // namespace lumora::testing
