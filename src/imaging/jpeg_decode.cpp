/*
 * Decodes JPEG through libjpeg in two setjmp-guarded phases. readHeader sets colour space, scale
 * and output geometry; decodeJpeg then checks the size and allocates the image; readPixels streams
 * scanlines into it. A Decompressor in decodeJpeg's frame owns all the libjpeg state, so when an
 * error longjmps out of either phase its destructor still runs normally, and the failure text is
 * read from its error manager.
 */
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

// Installed as libjpeg's progress monitor. When the input scan number passes the limit, it
// longjmps through jpegFailWith to whichever phase's setjmp is active.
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
  // CMYK and YCCK come out as four raw ink channels, which cmykToRgba converts after each batch;
  // all other colour spaces go straight to RGBA.
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  cinfo->scale_num = 1;
  cinfo->scale_denom = static_cast<unsigned>(scaleDenominator);
  cinfo->dct_method = JDCT_ISLOW;
  // Fills output_width and output_height for the chosen scale before any pixel memory exists: 4000
  // x 3000 at 1/8 gives 500 x 375.
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

// CMYK and YCCK files carry ink amounts; Adobe's writers store them inverted.
void cmykToRgba(uint8_t* p, size_t pixels, bool inverted) {
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    // Each channel is the inverted ink times the inverted black, divided by 255 with rounding; no
    // ink and no black (255 and 255 after inversion) gives 255.
    p[0] = static_cast<uint8_t>((c * k + 127) / 255);
    p[1] = static_cast<uint8_t>((m * k + 127) / 255);
    p[2] = static_cast<uint8_t>((y * k + 127) / 255);
    p[3] = 255;
  }
}

// Phase two: pixels straight into the image (4 bytes per pixel for both RGBA
// and CMYK output), converting and reporting them batch by batch.
bool readPixels(Decompressor* d, Image* img, const RowProgress* progress) {
  if (setjmp(d->err.jump)) return false;
  j_decompress_ptr cinfo = &d->cinfo;
  const size_t stride = img->stride();
  jpeg_start_decompress(cinfo);
  const bool cmyk = cinfo->out_color_space == JCS_CMYK;
  JSAMPROW rows[8];
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION first = cinfo->output_scanline;
    JDIMENSION n = 0;
    // jpeg_read_scanlines may return fewer rows than asked for, so each batch starts at
    // output_scanline, and only the rows actually read are converted and reported.
    while (n < 8 && first + n < cinfo->output_height) {
      rows[n] = img->row(static_cast<int>(first + n));
      ++n;
    }
    const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, n);
    if (cmyk)
      cmykToRgba(img->row(static_cast<int>(first)), stride / 4 * got, cinfo->saw_Adobe_marker);
    if (*progress) (*progress)(*img, static_cast<int>(first + got));
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

Result<Image> decodeJpeg(std::span<const uint8_t> data, const JpegDecodeOptions& options,
                         const RowProgress& progress) {
  const int denom = options.scaleDenominator;
  if (denom != 1 && denom != 2 && denom != 4 && denom != 8) {
    return fail("jpeg: unsupported scale 1/" + std::to_string(denom));
  }
  if (data.empty()) return fail("jpeg: empty input");
  Decompressor d;
  if (!readHeader(&d, data.data(), data.size(), denom)) return fail(std::string(d.err.message));
  // The limit applies to the full stored size, not the scaled output, so an oversized file is
  // refused even when it would be decoded at 1/8.
  if (auto st = checkImageSize(d.cinfo.image_width, d.cinfo.image_height); !st) {
    return fail(st.error());
  }
  auto img = Image::uninitialized(static_cast<int>(d.cinfo.output_width),
                                  static_cast<int>(d.cinfo.output_height));
  if (!img) return fail(img.error());
  if (progress) progress(*img, 0);
  if (!readPixels(&d, &*img, &progress)) return fail(std::string(d.err.message));
  return img;
}

}  // namespace lumora
