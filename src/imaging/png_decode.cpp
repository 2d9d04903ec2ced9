#include "imaging/png_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

namespace lumora {

namespace {

// libpng reports fatal errors through the error callback, which must not
// return. It longjmps to the reader's own jump buffer; the setjmp functions
// below hold only trivially destructible locals and everything with a
// destructor lives in decodePng's frame, so no destructor is skipped.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::jmp_buf jump;
  char message[256] = {};
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  int width = 0;
  int height = 0;
  bool hasAlpha = false;
  int depth = 0;
  int colorType = 0;
  int passes = 1;

  ~PngReader() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

[[noreturn]] void onError(png_structp png, png_const_charp msg) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "png: %s", msg);
  std::longjmp(r->jump, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onRead(png_structp png, png_bytep out, size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (r->size - r->pos < n) png_error(png, "unexpected end of data");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

bool readHeader(PngReader* r) {
  if (setjmp(r->jump)) return false;
  png_structp png = r->png;
  png_infop info = r->info;
  png_set_read_fn(png, r, onRead);
  // Size limits are checked by the caller against the shared image cap.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colorType = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colorType, nullptr, nullptr, nullptr);
  r->width = static_cast<int>(w);
  r->height = static_cast<int>(h);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  r->hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || trns;
  r->depth = depth;
  r->colorType = colorType;
  return true;
}

// Runs only after the size check: libpng allocates its row buffers here.
bool setUpTransforms(PngReader* r) {
  if (setjmp(r->jump)) return false;
  png_structp png = r->png;
  png_infop info = r->info;
  const int depth = r->depth;
  const int colorType = r->colorType;
  png_set_expand(png);  // palette to RGB, low-depth grey to 8 bits, tRNS to alpha
  if (depth == 16) png_set_scale_16(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if (!r->hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  r->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(r->width) * 4) {
    png_error(png, "unexpected row layout");
  }
  return true;
}

// Plain rows are finished (premultiplied) and reported one by one; interlaced
// images are complete only after the last pass.
bool readRows(PngReader* r, Image* img, png_bytepp rows, const RowProgress* progress) {
  if (setjmp(r->jump)) return false;
  const size_t width = static_cast<size_t>(r->width);
  if (r->passes > 1) {
    png_read_image(r->png, rows);
    if (r->hasAlpha) premultiplyAlpha(img->data(), width * r->height);
    if (*progress) (*progress)(*img, r->height);
    return true;
  }
  for (int y = 0; y < r->height; ++y) {
    png_read_row(r->png, rows[y], nullptr);
    if (r->hasAlpha) premultiplyAlpha(rows[y], width);
    if (*progress) (*progress)(*img, y + 1);
  }
  return true;
}

}  // namespace

Result<Image> decodePng(std::span<const uint8_t> data, const RowProgress& progress) {
  PngReader r;
  r.data = data.data();
  r.size = data.size();
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, onError, onWarning);
  if (r.png == nullptr) return fail("png: cannot create reader");
  r.info = png_create_info_struct(r.png);
  if (r.info == nullptr) return fail("png: cannot create reader");
  if (!readHeader(&r)) return fail(std::string(r.message));
  if (auto st = checkImageSize(r.width, r.height); !st) return fail(st.error());
  if (!setUpTransforms(&r)) return fail(std::string(r.message));

  auto img = Image::uninitialized(r.width, r.height);
  if (!img) return fail(img.error());
  std::vector<png_bytep> rows(static_cast<size_t>(r.height));
  for (int y = 0; y < r.height; ++y) rows[y] = img->row(y);
  if (r.passes > 1) std::memset(img->data(), 0, img->byteSize());
  if (progress) progress(*img, 0);
  if (!readRows(&r, &*img, rows.data(), &progress)) return fail(std::string(r.message));
  return img;
}

}  // namespace lumora
