// Walks the marker segments of a JPEG stream's header (everything before the
// first scan) without decoding anything: the dimension probe looks for the
// frame header, the EXIF reader for its APP1 segment.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "core/error.h"
#include "imaging/byte_source.h"

namespace lumora {

inline constexpr uint8_t kJpegSoi = 0xD8;
inline constexpr uint8_t kJpegEoi = 0xD9;
inline constexpr uint8_t kJpegSos = 0xDA;
inline constexpr uint8_t kJpegApp1 = 0xE1;

// True for the frame-header markers SOF0..SOF15 (not DHT, JPG or DAC).
bool isJpegFrameMarker(uint8_t marker);

enum class JpegWalkEnd { kStopped, kReachedScan, kReachedEnd };

struct JpegSegmentVisitor {
  // Whether the walker should read this marker's payload (otherwise it is skipped).
  std::function<bool(uint8_t marker)> wantPayload;
  // Called with each wanted payload; returning true stops the walk.
  std::function<bool(uint8_t marker, std::span<const uint8_t> payload)> visit;
};

// Starts right after the SOI marker. Stray bytes between segments and fill
// bytes before a marker are skipped, as decoders do. Fails on a truncated or
// malformed segment ("jpeg: ...", or the source's read error).
Result<JpegWalkEnd> walkJpegSegments(ByteSource& src, const JpegSegmentVisitor& visitor);

}  // namespace lumora
