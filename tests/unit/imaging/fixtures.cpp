/*
 * Builds in-memory inputs for the imaging tests: RGBA images filled from a per-pixel callback, PNG
 * and JPEG files encoded with libpng and libjpeg from parameter structs, byte-level JPEG helpers,
 * an Exif TIFF block and a scratch directory. Both encoders follow the same path: the caller's
 * sample callback gives raw values for each pixel, these are packed into row buffers, and the
 * library writes its output into a Bytes vector in memory. TiffBuilder collects entries per
 * directory through add and its typed helpers, and build lays them out and patches the
 * sub-directory pointers only at the end, so entries can be added in any order before that.
 * Failures throw std::runtime_error instead of returning an error value.
 */
#include "fixtures.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <jpeglib.h>

namespace lumora::testing {

// Throws if Image::uninitialized refuses the size, so a test never gets an unusable image; every
// pixel is then written from fn, four bytes at 4 * x in its row, so no byte is left uninitialized.
Image makeImage(int w, int h, const std::function<std::array<uint8_t, 4>(int, int)>& fn) {
  auto img = Image::uninitialized(w, h);
  if (!img) throw std::runtime_error(img.error().text());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto p = fn(x, y);
      std::memcpy(img->row(y) + 4 * x, p.data(), 4);
    }
  }
  return std::move(*img);
}

Image solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return makeImage(w, h, [=](int, int) { return std::array<uint8_t, 4>{r, g, b, a}; });
}

Image photoLikeImage(int w, int h) {
  return makeImage(w, h, [=](int x, int y) {
    // Mixes x and y into a hash whose bits 7..11 give blue a texture of 112..143 around 128, while
    // red and green ramp from 0 at the first column or row to 255 at the last; std::max keeps a
    // width or height of 1 from dividing by zero.
    const unsigned n =
        (static_cast<unsigned>(x) * 2654435761u) ^ (static_cast<unsigned>(y) * 40503u);
    return std::array<uint8_t, 4>{static_cast<uint8_t>(x * 255 / std::max(1, w - 1)),
                                  static_cast<uint8_t>(y * 255 / std::max(1, h - 1)),
                                  static_cast<uint8_t>(128 + ((n >> 7) & 31) - 16), 255};
  });
}

namespace {

// libpng output callback: appends each chunk of encoded bytes to the Bytes vector that makePng
// registers as the io pointer.
void pngWrite(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Nothing is buffered outside the vector, so a flush has nothing to do.
void pngFlush(png_structp) {}

// Samples per pixel for a PNG colour type: grey and palette index 1, grey+alpha 2, RGB 3, and
// anything else, meaning RGBA, 4.
int channelsOf(int colorType) {
  switch (colorType) {
    case 0:
    case 3:
      return 1;
    case 4:
      return 2;
    case 2:
      return 3;
    default:
      return 4;
  }
}

}  // namespace

Bytes makePng(const PngParams& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp to this point; the structs are freed before the exception
  // leaves, so a failing fixture does not leak them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png fixture failed");
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette images get PLTE from the RGB triples and, if given, per-entry alpha as tRNS; other
  // types can only get a single colour key.
  if (s.colorType == 3) {
    std::vector<png_color> pal;
    for (auto& c : s.palette) pal.push_back(png_color{c[0], c[1], c[2]});
    png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    if (!s.paletteAlpha.empty()) {
      png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()),
                   nullptr);
    }
  } else if (!s.trnsColor.empty()) {
    png_color_16 c{};
    // A grey key uses only trnsColor[0]; any other type reads three values, so trnsColor must then
    // hold at least three.
    if (s.colorType == 0) {
      c.gray = s.trnsColor[0];
    } else {
      c.red = s.trnsColor[0];
      c.green = s.trnsColor[1];
      c.blue = s.trnsColor[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  png_write_info(png, info);
  if (s.bitDepth == 16) png_set_swap(png);  // rows below are built little-endian
  // Rows keep one sample per byte; packing lets libpng squeeze them into 1, 2 or 4 bits per
  // sample.
  if (s.bitDepth < 8) png_set_packing(png);
  const int channels = channelsOf(s.colorType);
  const int bytesPer = s.bitDepth == 16 ? 2 : 1;
  // Each row holds width * channels samples of bytesPer bytes; a 9-pixel RGBA 16-bit row is 9 * 4
  // * 2 = 72 bytes. sample must return at least channels values.
  std::vector<Bytes> rows(s.height, Bytes(static_cast<size_t>(s.width) * channels * bytesPer));
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      auto v = s.sample(x, y);
      for (int c = 0; c < channels; ++c) {
        // Example: the 16-bit value 0x1234 is stored as 34 12, and png_set_swap turns it into the
        // big-endian 12 34 that the file needs.
        uint8_t* p = &rows[y][(static_cast<size_t>(x) * channels + c) * bytesPer];
        if (bytesPer == 2) {
          p[0] = static_cast<uint8_t>(v[c] & 0xFF);
          p[1] = static_cast<uint8_t>(v[c] >> 8);
        } else {
          p[0] = static_cast<uint8_t>(v[c]);
        }
      }
    }
  }
  // All rows are built before writing because png_write_image takes the whole image at once, which
  // also lets libpng run the Adam7 passes for interlaced output.
  std::vector<png_bytep> ptrs;
  for (auto& r : rows) ptrs.push_back(r.data());
  png_write_image(png, ptrs.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes makeJpeg(const JpegParams& s) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = s.width;
  cinfo.image_height = s.height;
  cinfo.input_components = s.components;
  // in_color_space must be set before jpeg_set_defaults, which picks its defaults from it; any
  // component count other than 1 or 3 is treated as CMYK.
  cinfo.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  if (s.components == 4) jpeg_set_colorspace(&cinfo, JCS_CMYK);  // writes the Adobe marker
  // TRUE forces baseline-compatible quantization tables.
  jpeg_set_quality(&cinfo, s.quality, TRUE);
  std::vector<jpeg_scan_info> script;
  if (s.manyScans) {
    // DC in two steps, then every AC coefficient of every component alone in
    // three successive-approximation steps: 2 + 3 * 63 * 3 = 569 scans.
    script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 1});
    // Fields are component count, component indices, spectral start and end, then the
    // successive-approximation high and low bits; this scan refines DC from bit 1 down to bit 0.
    script.push_back({3, {0, 1, 2, 0}, 0, 0, 1, 0});
    for (int c = 0; c < 3; ++c) {
      for (int k = 1; k < 64; ++k) {
        // For each coefficient k: a first scan at point transform 2, then refinements from 2 to 1
        // and from 1 to 0.
        script.push_back({1, {c, 0, 0, 0}, k, k, 0, 2});
        script.push_back({1, {c, 0, 0, 0}, k, k, 2, 1});
        script.push_back({1, {c, 0, 0, 0}, k, k, 1, 0});
      }
    }
    // cinfo keeps only a pointer, so script must stay alive through jpeg_finish_compress; it lives
    // until the function returns.
    cinfo.scan_info = script.data();
    cinfo.num_scans = static_cast<int>(script.size());
  } else if (s.progressive) {
    jpeg_simple_progression(&cinfo);
  }
  jpeg_start_compress(&cinfo, TRUE);
  Bytes row(static_cast<size_t>(s.width) * s.components);
  // jpeg_write_scanlines advances next_scanline, so the loop writes exactly image_height rows into
  // one reused buffer; sample must return at least components bytes.
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < s.width; ++x) {
      auto v = s.sample(x, y);
      std::memcpy(&row[static_cast<size_t>(x) * s.components], v.data(), s.components);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  // jpeg_mem_dest allocated buf with malloc and set size at finish, so the bytes are copied out
  // and buf is freed here.
  Bytes out(buf, buf + size);
  std::free(buf);
  jpeg_destroy_compress(&cinfo);
  return out;
}

Bytes insertSegment(const Bytes& jpeg, uint8_t marker, const Bytes& payload) {
  // Keeps the first two bytes, the SOI marker, so jpeg must hold at least two bytes; the new
  // segment follows directly, then the rest of the file unchanged.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  // The JPEG length field counts its own two bytes but not the marker: a 10-byte payload gives
  // length 12, written big-endian as 00 0C.
  const size_t len = payload.size() + 2;
  out.push_back(0xFF);
  out.push_back(marker);
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.push_back(static_cast<uint8_t>(len & 0xFF));
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

long findSof(const Bytes& jpeg) {
  // A plain byte scan starting after SOI, not a walk over segment lengths; C0, C1 and C2 are the
  // baseline, extended sequential and progressive frame markers, and the offset of the FF byte is
  // returned.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) return static_cast<long>(i);
  }
  return -1;
}

Bytes TiffBuilder::u16(uint16_t v) const {
  // Two bytes in the builder's byte order: 0x0102 gives 01 02 big-endian and 02 01 little-endian.
  return big_ ? Bytes{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}
              : Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

Bytes TiffBuilder::u32(uint32_t v) const {
  Bytes b{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
  // Built little-endian first, so big-endian output is just the reverse.
  if (big_) std::reverse(b.begin(), b.end());
  return b;
}

TiffBuilder& TiffBuilder::add(Dir dir, uint16_t tag, uint16_t type, uint32_t count, Bytes value) {
  // Entries stay in the order they were added; build does not sort them by tag.
  dirs_[dir].push_back(Entry{tag, type, count, std::move(value)});
  return *this;
}

TiffBuilder& TiffBuilder::ascii(Dir dir, uint16_t tag, const std::string& text) {
  // Type 2 with count equal to the string length, so no terminating NUL is added unless text
  // contains one; text of up to four bytes sits inline in the entry.
  return add(dir, tag, 2, static_cast<uint32_t>(text.size()), Bytes(text.begin(), text.end()));
}

TiffBuilder& TiffBuilder::shortValue(Dir dir, uint16_t tag, uint16_t v) {
  return add(dir, tag, 3, 1, u16(v));
}

TiffBuilder& TiffBuilder::longValue(Dir dir, uint16_t tag, uint32_t v) {
  return add(dir, tag, 4, 1, u32(v));
}

TiffBuilder& TiffBuilder::rationals(Dir dir, uint16_t tag,
                                    std::vector<std::pair<uint32_t, uint32_t>> v) {
  Bytes b;
  // Each pair is numerator then denominator, eight bytes in all, and count is the number of pairs,
  // so even a single rational is too long to sit inline.
  for (auto [n, d] : v) {
    auto x = u32(n), y = u32(d);
    b.insert(b.end(), x.begin(), x.end());
    b.insert(b.end(), y.begin(), y.end());
  }
  return add(dir, tag, 5, static_cast<uint32_t>(v.size()), b);
}

Bytes TiffBuilder::build() const {
  // Layout: header, IFD0, Exif IFD, GPS IFD, then all out-of-line values.
  std::vector<Entry> dirs[3] = {dirs_[0], dirs_[1], dirs_[2]};
  // Works on copies so build stays const and can be called more than once.
  const bool hasExif = !dirs[kExif].empty();
  const bool hasGps = !dirs[kGps].empty();
  // The pointer entries go at the end of IFD0 with a placeholder value, because their real offsets
  // are known only once every directory's size is.
  if (hasExif) dirs[kIfd0].push_back(Entry{0x8769, 4, 1, u32(0)});
  if (hasGps) dirs[kIfd0].push_back(Entry{0x8825, 4, 1, u32(0)});
  uint32_t offsets[3];
  uint32_t at = 8;
  // Each written directory takes a 2-byte count, 12 bytes per entry and a 4-byte next offset after
  // the 8-byte header; IFD0 with two tags plus the Exif pointer is 2 + 36 + 4 = 42 bytes, so the
  // Exif IFD starts at 50. IFD0 is always laid out, even when empty, and empty sub-directories
  // take no space; this condition must match the one in the writing loop below.
  for (int d = 0; d < 3; ++d) {
    offsets[d] = at;
    if (d == 0 || !dirs[d].empty()) at += 2 + 12 * static_cast<uint32_t>(dirs[d].size()) + 4;
  }
  // at now points past the last directory, where out-of-line values begin; the placeholders get
  // the real sub-directory offsets.
  for (auto& e : dirs[kIfd0]) {
    if (e.tag == 0x8769) e.value = u32(offsets[kExif]);
    if (e.tag == 0x8825) e.value = u32(offsets[kGps]);
  }
  // Byte-order mark, then the TIFF magic 42 in that order, then IFD0's offset of 8.
  Bytes out = big_ ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
  auto o = u32(8);
  out.insert(out.end(), o.begin(), o.end());
  Bytes extra;
  for (int d = 0; d < 3; ++d) {
    if (d != 0 && dirs[d].empty()) continue;
    auto n = u16(static_cast<uint16_t>(dirs[d].size()));
    out.insert(out.end(), n.begin(), n.end());
    for (auto& e : dirs[d]) {
      for (auto b : {u16(e.tag), u16(e.type), u32(e.count)})
        out.insert(out.end(), b.begin(), b.end());
      // Values of up to four bytes are zero-padded into the entry itself; longer ones get the
      // offset of their place in extra and are appended in the order the entries are written.
      if (e.value.size() <= 4) {
        Bytes v = e.value;
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      } else {
        auto off = u32(at + static_cast<uint32_t>(extra.size()));
        out.insert(out.end(), off.begin(), off.end());
        extra.insert(extra.end(), e.value.begin(), e.value.end());
      }
    }
    // Every directory ends with a next offset of 0, so no directory is chained and the
    // sub-directories are reached only through the pointer tags.
    auto next = u32(0);
    out.insert(out.end(), next.begin(), next.end());
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

Bytes exifPayload(const Bytes& tiff) {
  Bytes out{'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place in the string's buffer, so the created name is
  // read back from tmpl.
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumora-imaging-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace lumora::testing
