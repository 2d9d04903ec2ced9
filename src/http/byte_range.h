// Range requests (RFC 7233) over a representation of known size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;  // > 0
  bool operator==(const ByteRange&) const = default;
};

enum class RangeStatus {
  Full,           // no usable Range: answer 200 with the whole representation
  Partial,        // answer 206 with `ranges` (one part, or multipart/byteranges)
  Unsatisfiable,  // 416 with "Content-Range: bytes */size"
  Invalid         // 416 without Content-Range: a malformed "bytes=" header
};

struct RangePlan {
  RangeStatus status = RangeStatus::Full;
  std::vector<ByteRange> ranges;  // Partial only, in request order
};

// Reads a Range header value against a representation of `size` bytes.
//   - absent or empty, or a unit other than "bytes": Full (unknown units must
//     be ignored);
//   - a malformed range spec, a number that overflows, or last < first: Invalid;
//   - "a-b" clamps b to the last byte, "a-" runs to the end, "-n" is the last n
//     bytes (all of them when n exceeds the size); white space around specs
//     and empty list elements are skipped;
//   - specs that start at or past the end, and "-0", are dropped; when nothing
//     is left, Unsatisfiable;
//   - when the ranges together ask for more bytes than the representation
//     holds (a likely abuse), Full;
//   - a suffix range over an empty representation selects nothing: Full.
RangePlan planRanges(std::optional<std::string_view> header, int64_t size);

// "bytes first-last/size" for a 206 answer or a multipart part.
std::string contentRange(const ByteRange& range, int64_t size);

// "bytes */size" for a 416 answer.
std::string unsatisfiedContentRange(int64_t size);

// Framing of a multipart/byteranges answer; the server writes
// partHeader(i), then the bytes of ranges[i], for each range, then closing().
class ByteRangesBody {
 public:
  // `contentType` is the representation's type, repeated in every part
  // (left out when empty). `boundary` must not occur in the content; use
  // randomBoundary().
  ByteRangesBody(std::vector<ByteRange> ranges, int64_t size, std::string contentType,
                 std::string boundary);

  // "multipart/byteranges; boundary=..." for the Content-Type header.
  std::string contentType() const;
  const std::vector<ByteRange>& ranges() const { return ranges_; }
  // Delimiter and part headers written before the bytes of range i.
  std::string partHeader(size_t i) const;
  std::string closing() const;
  // Content-Length of the whole answer: every header, range and the closing.
  // Empty when it does not fit in 63 bits (only for sizes near that limit);
  // answer such a request with the whole representation instead.
  std::optional<int64_t> contentLength() const;

 private:
  std::vector<ByteRange> ranges_;
  int64_t size_;
  std::string partType_;
  std::string boundary_;
};

// 60 random hexadecimal digits.
std::string randomBoundary();

}  // namespace lumora
