/*
 * Detects JPEG or PNG from the leading bytes and reads width and height from the header alone.
 * probe reads two bytes first, so a JPEG goes straight to the segment walker. Otherwise six more
 * bytes must complete the PNG signature before the IHDR check.
 */
#include "imaging/probe.h"

#include <algorithm>
#include <optional>

#include "imaging/byte_source.h"
#include "imaging/image.h"
#include "imaging/jpeg_segments.h"
#include "imaging/png_header.h"

namespace lumora {

ImageFormat sniffImageFormat(std::span<const uint8_t> head) {
  if (head.size() >= 2 && head[0] == 0xFF && head[1] == kJpegSoi) return ImageFormat::kJpeg;
  if (head.size() >= kPngSignature.size() &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), head.begin())) {
    return ImageFormat::kPng;
  }
  return ImageFormat::kUnknown;
}

namespace {

// Coding processes the JPEG decoder handles: baseline, extended and
// progressive Huffman (SOF0-2) and their arithmetic forms (SOF9, SOF10).
bool supportedFrame(uint8_t marker) {
  return marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA;
}

Result<ImageSize> readJpegFrameSize(ByteSource& src) {
  // Stays empty until a frame marker is seen. The visitor returns true on every frame, so the walk
  // ends at the first one, whether it succeeds or not.
  std::optional<Result<ImageSize>> found;
  JpegSegmentVisitor visitor;
  visitor.wantPayload = [](uint8_t m) { return isJpegFrameMarker(m); };
  visitor.visit = [&](uint8_t marker, std::span<const uint8_t> p) {
    if (!supportedFrame(marker)) {
      found = fail("jpeg: unsupported coding process (SOF" + std::to_string(marker - 0xC0) + ")");
      return true;
    }
    if (p.size() < 6) {
      found = fail("jpeg: invalid frame header length");
      return true;
    }
    const int precision = p[0];
    // Both values are 16-bit big-endian, height first, so p = 08 01 E0 02 80 gives 640 wide by 480
    // high.
    const int height = (p[1] << 8) | p[2];
    const int width = (p[3] << 8) | p[4];
    const int components = p[5];
    // Each component adds three bytes to the header, so three components need at least 15.
    if (p.size() < 6 + 3 * static_cast<size_t>(components)) {
      found = fail("jpeg: invalid frame header length");
    } else if (precision != 8) {
      found = fail("jpeg: unsupported sample precision " + std::to_string(precision));
    } else if (components != 1 && components != 3 && components != 4) {
      found = fail("jpeg: unsupported number of components " + std::to_string(components));
    } else if (auto st = checkImageSize(width, height); !st) {
      found = fail(st.error());
    } else {
      found = ImageSize{width, height};
    }
    return true;
  };
  auto end = walkJpegSegments(src, visitor);
  if (!end) return fail(end.error());
  if (found) return *found;
  // Reaching the scan or the end of the stream without a frame header lands here.
  return fail("jpeg: no frame header before image data");
}

Result<ImageSize> probe(ByteSource& src) {
  uint8_t head[8];
  if (!src.read(head, 2)) return fail(sourceError(src, "image: unknown format"));
  if (head[0] == 0xFF && head[1] == kJpegSoi) return readJpegFrameSize(src);
  // The two bytes already read count toward the signature, which is why all eight bytes of head
  // are sniffed.
  if (!src.read(head + 2, 6) || sniffImageFormat(head) != ImageFormat::kPng) {
    return fail(sourceError(src, "image: unknown format"));
  }
  return readPngHeader(src);
}

}  // namespace

Result<ImageSize> probeDimensions(const std::string& path) {
  auto src = FileSource::open(path);
  if (!src) return fail(src.error());
  return probe(*src);
}

Result<ImageSize> probeDimensions(std::span<const uint8_t> data) {
  MemorySource src(data);
  return probe(src);
}

}  // namespace lumora
