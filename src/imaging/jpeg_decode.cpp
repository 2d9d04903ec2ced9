#include "imaging/jpeg_decode.h"

#include <cstdio>
#include <string>

#include <jpeglib.h>

#include "imaging/jpeg_error.h"

namespace lumora {

namespace {

struct Decompressor {
  jpeg_decompress_struct cinfo{};
  JpegErrorManager err{};
  jpeg_progress_mgr progress{};

  Decompressor() {
    cinfo.err = installJpegErrorManager(err);
    jpeg_create_decompress(&cinfo);
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

void limitScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
    jpegFailWith(cinfo, "jpeg: too many scans");
  }
}

// Phase one: header and output geometry. Plain locals only (see jpeg_error.h).
bool readHeader(Decompressor* d, const uint8_t* data, size_t size, int scaleDenominator) {
  if (setjmp(d->err.jump)) return false;
  j_decompress_ptr cinfo = &d->cinfo;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  d->progress.progress_monitor = limitScans;
  cinfo->progress = &d->progress;
  jpeg_read_header(cinfo, TRUE);
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  cinfo->scale_num = 1;
  cinfo->scale_denom = static_cast<unsigned>(scaleDenominator);
  cinfo->dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

// Phase two: pixels straight into the caller's buffer (4 bytes per pixel for
// both RGBA and CMYK output).
bool readPixels(Decompressor* d, uint8_t* pixels, size_t stride) {
  if (setjmp(d->err.jump)) return false;
  j_decompress_ptr cinfo = &d->cinfo;
  jpeg_start_decompress(cinfo);
  JSAMPROW rows[8];
  while (cinfo->output_scanline < cinfo->output_height) {
    JDIMENSION n = 0;
    while (n < 8 && cinfo->output_scanline + n < cinfo->output_height) {
      rows[n] = pixels + stride * (cinfo->output_scanline + n);
      ++n;
    }
    jpeg_read_scanlines(cinfo, rows, n);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

// CMYK and YCCK files carry ink amounts; Adobe's writers store them inverted.
void cmykToRgba(Image& img, bool inverted) {
  uint8_t* p = img.data();
  const size_t n = static_cast<size_t>(img.width()) * img.height();
  for (size_t i = 0; i < n; ++i, p += 4) {
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    p[0] = static_cast<uint8_t>((c * k + 127) / 255);
    p[1] = static_cast<uint8_t>((m * k + 127) / 255);
    p[2] = static_cast<uint8_t>((y * k + 127) / 255);
    p[3] = 255;
  }
}

}  // namespace

Result<Image> decodeJpeg(std::span<const uint8_t> data, const JpegDecodeOptions& options) {
  const int denom = options.scaleDenominator;
  if (denom != 1 && denom != 2 && denom != 4 && denom != 8) {
    return fail("jpeg: unsupported scale 1/" + std::to_string(denom));
  }
  if (data.empty()) return fail("jpeg: empty input");
  Decompressor d;
  if (!readHeader(&d, data.data(), data.size(), denom)) return fail(std::string(d.err.message));
  if (auto st = checkImageSize(d.cinfo.image_width, d.cinfo.image_height); !st) {
    return fail(st.error());
  }
  auto img = Image::uninitialized(static_cast<int>(d.cinfo.output_width),
                                  static_cast<int>(d.cinfo.output_height));
  if (!img) return fail(img.error());
  if (!readPixels(&d, img->data(), img->stride())) return fail(std::string(d.err.message));
  if (d.cinfo.out_color_space == JCS_CMYK) cmykToRgba(*img, d.cinfo.saw_Adobe_marker);
  return img;
}

}  // namespace lumora
