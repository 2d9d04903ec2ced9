/*
 * Walks JPEG marker segments from a ByteSource up to the first scan or end marker. Each segment's
 * payload is read into one reused buffer only when the visitor asks for it, and skipped otherwise.
 */
#include "imaging/jpeg_segments.h"

#include <vector>

namespace lumora {

bool isJpegFrameMarker(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

namespace {

bool isStandalone(uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == kJpegSoi;
}

}  // namespace

Result<JpegWalkEnd> walkJpegSegments(ByteSource& src, const JpegSegmentVisitor& visitor) {
  const char* kTruncated = "jpeg: unexpected end of data in header";
  std::vector<uint8_t> payload;
  for (;;) {
    uint8_t b = 0;
    // Find 0xFF, then skip fill bytes up to the marker code.
    do {
      if (!src.readByte(b)) return fail(sourceError(src, kTruncated));
    } while (b != 0xFF);
    do {
      if (!src.readByte(b)) return fail(sourceError(src, kTruncated));
    } while (b == 0xFF);
    const uint8_t marker = b;
    // 0x00 after 0xFF is a stuffed data byte, and standalone markers carry no length field, so
    // neither has a segment to read.
    if (marker == 0x00 || isStandalone(marker)) continue;
    if (marker == kJpegEoi) return JpegWalkEnd::kReachedEnd;
    if (marker == kJpegSos) return JpegWalkEnd::kReachedScan;

    uint8_t len[2];
    if (!src.read(len, 2)) return fail(sourceError(src, kTruncated));
    // The big-endian length counts its own two bytes, so 2 means an empty payload and anything
    // smaller is malformed.
    const size_t length = (static_cast<size_t>(len[0]) << 8) | len[1];
    if (length < 2) return fail("jpeg: invalid segment length");
    const size_t n = length - 2;
    if (visitor.wantPayload && visitor.wantPayload(marker)) {
      payload.resize(n);
      if (!src.read(payload.data(), n)) return fail(sourceError(src, kTruncated));
      if (visitor.visit && visitor.visit(marker, payload)) return JpegWalkEnd::kStopped;
    } else if (!src.skip(n)) {
      return fail(sourceError(src, kTruncated));
    }
  }
}

}  // namespace lumora
