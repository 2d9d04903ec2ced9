/*
 * Encodes an image with libjpeg into a caller's ByteSink through a custom destination manager.
 * libjpeg fills a 64 KiB buffer owned by the Compressor; emptyOutputBuffer hands each full buffer
 * to the sink, and termDestination hands over the final partial one. The callbacks find the
 * Compressor through client_data, which encodeJpeg sets before compressing.
 */
#include "imaging/jpeg_encode.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <jpeglib.h>

#include "imaging/jpeg_error.h"

namespace lumora {

namespace {

constexpr size_t kChunk = 65536;

struct Compressor {
  jpeg_compress_struct cinfo{};
  JpegErrorManager err{};
  jpeg_destination_mgr dest{};
  const ByteSink* sink = nullptr;
  // Holds the first sink failure. Later chunks are dropped, but compression still runs to its end,
  // and encodeJpeg reports this error ahead of any libjpeg one.
  std::optional<Error> sinkError;
  std::unique_ptr<uint8_t[]> buffer{new uint8_t[kChunk]};

  Compressor() {
    cinfo.err = installJpegErrorManager(err);
    jpeg_create_compress(&cinfo);
  }
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

Compressor* compressorOf(j_compress_ptr cinfo) {
  return static_cast<Compressor*>(cinfo->client_data);
}

void deliver(Compressor* c, size_t n) {
  if (c->sinkError || n == 0) return;
  Status st = (*c->sink)(std::span<const uint8_t>(c->buffer.get(), n));
  if (!st) c->sinkError = st.error();
}

void initDestination(j_compress_ptr cinfo) {
  Compressor* c = compressorOf(cinfo);
  c->dest.next_output_byte = c->buffer.get();
  c->dest.free_in_buffer = kChunk;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
  // libjpeg ignores free_in_buffer here: the whole buffer is full.
  Compressor* c = compressorOf(cinfo);
  deliver(c, kChunk);
  initDestination(cinfo);
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  Compressor* c = compressorOf(cinfo);
  // Sends only the bytes written: a 150,000-byte stream goes out as two 65,536-byte chunks from
  // emptyOutputBuffer and a final 18,928 here.
  deliver(c, kChunk - c->dest.free_in_buffer);
}

// Plain locals only between setjmp and the libjpeg calls (see jpeg_error.h).
bool compress(Compressor* c, const uint8_t* pixels, size_t stride, int width, int height,
              int quality) {
  if (setjmp(c->err.jump)) return false;
  j_compress_ptr cinfo = &c->cinfo;
  c->dest.init_destination = initDestination;
  c->dest.empty_output_buffer = emptyOutputBuffer;
  c->dest.term_destination = termDestination;
  cinfo->dest = &c->dest;
  cinfo->image_width = static_cast<JDIMENSION>(width);
  cinfo->image_height = static_cast<JDIMENSION>(height);
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(cinfo);  // YCbCr with 2x2 luma sampling (4:2:0), Huffman standard tables
  jpeg_set_quality(cinfo, quality, TRUE);
  cinfo->dct_method = JDCT_ISLOW;
  jpeg_start_compress(cinfo, TRUE);
  // Rows go to libjpeg in batches of up to 16, taken straight from the image at its stride; the
  // const_cast exists only because JSAMPROW is not a const pointer.
  JSAMPROW rows[16];
  while (cinfo->next_scanline < cinfo->image_height) {
    JDIMENSION n = 0;
    while (n < 16 && cinfo->next_scanline + n < cinfo->image_height) {
      rows[n] = const_cast<uint8_t*>(pixels + stride * (cinfo->next_scanline + n));
      ++n;
    }
    jpeg_write_scanlines(cinfo, rows, n);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

Status encodeJpeg(const Image& image, int quality, const ByteSink& sink) {
  if (image.empty()) return fail("jpeg: image has no pixels");
  Compressor c;
  c.cinfo.client_data = &c;
  c.sink = &sink;
  const bool done = compress(&c, image.data(), image.stride(), image.width(), image.height(),
                             std::clamp(quality, 1, 100));
  if (c.sinkError) return fail(*c.sinkError);
  if (!done) return fail(std::string(c.err.message));
  return ok();
}

// Collects the chunks, in order, into one vector; this sink never fails, so only libjpeg errors
// reach the caller.
Result<std::vector<uint8_t>> encodeJpeg(const Image& image, int quality) {
  std::vector<uint8_t> out;
  Status st = encodeJpeg(image, quality, [&out](std::span<const uint8_t> chunk) {
    out.insert(out.end(), chunk.begin(), chunk.end());
    return ok();
  });
  if (!st) return fail(st.error());
  return out;
}

}  // namespace lumora
