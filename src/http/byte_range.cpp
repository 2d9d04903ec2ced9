/*
 * Turns a Range header into a RangePlan by trimming white space, checking the "bytes" unit and
 * converting each comma-separated spec into a start and a length clamped to the size.
 * contentRange, unsatisfiedContentRange and ByteRangesBody produce the header values and multipart
 * framing for the 206 or 416 answer, and contentLength sums exactly the strings that partHeader
 * and closing write. randomBoundary supplies boundaries.
 */
#include "http/byte_range.h"

#include <charconv>
#include <random>

namespace lumora {
namespace {

std::string_view trimOws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A non-negative decimal that fits in int64_t, digits only.
std::optional<int64_t> parseCount(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
  // "-0" parses as 0 and passes v < 0, so signs are rejected on the text itself.
  if (s.front() == '-' || s.front() == '+') return std::nullopt;
  return v;
}

bool startsWithUnitFolded(std::string_view s, std::string_view unit) {
  if (s.size() < unit.size()) return false;
  for (size_t i = 0; i < unit.size(); ++i) {
    char c = s[i];
    // Only ASCII letters are folded, so `unit` must be given in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != unit[i]) return false;
  }
  return true;
}

}  // namespace

RangePlan planRanges(std::optional<std::string_view> header, int64_t size) {
  RangePlan plan;
  if (!header || header->empty() || size < 0) return plan;
  std::string_view value = trimOws(*header);
  size_t eq = value.find('=');
  if (eq == std::string_view::npos) {
    plan.status = RangeStatus::Invalid;
    return plan;
  }
  // Range units are case-insensitive tokens.
  if (eq != 5 || !startsWithUnitFolded(value, "bytes")) return plan;

  std::string_view list = value.substr(eq + 1);
  // Clearing `ranges` makes one bad spec discard any ranges already gathered.
  auto invalid = [&plan] {
    plan.status = RangeStatus::Invalid;
    plan.ranges.clear();
    return plan;
  };
  bool droppedAny = false;
  int64_t total = 0;
  bool overSize = false;
  while (true) {
    size_t comma = list.find(',');
    std::string_view spec = trimOws(list.substr(0, comma));
    if (!spec.empty()) {
      size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return invalid();
      std::string_view first = trimOws(spec.substr(0, dash));
      std::string_view last = trimOws(spec.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        std::optional<int64_t> n = parseCount(last);
        if (!n) return invalid();
        if (*n == 0) droppedAny = true;
        // With size 100, "-30" gives start 70 and length 30, and "-500" gives start 0 and length
        // 100; with size 0 the length is 0 and nothing is added.
        r.length = std::min(*n, size);
        r.start = size - r.length;
      } else {
        std::optional<int64_t> a = parseCount(first);
        std::optional<int64_t> b =
            last.empty() ? std::optional<int64_t>(size - 1) : parseCount(last);
        if (!a || !b || (!last.empty() && *b < *a)) return invalid();
        if (*a >= size) {
          droppedAny = true;
        } else {
          r.start = *a;
          // With size 100, "90-200" clamps to 90-99, length 10, while "100-" only sets droppedAny.
          r.length = std::min(*b, size - 1) - *a + 1;
        }
      }
      if (r.length > 0) {
        plan.ranges.push_back(r);
        // `total` counts the bytes asked for so far; when a range would push it past size, e.g.
        // "0-99,0-99" over 100 bytes, the plan becomes Full.
        if (!overSize && r.length > size - total) overSize = true;
        if (!overSize) total += r.length;
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }

  if (plan.ranges.empty()) {
    // Dropped specs alone give Unsatisfiable; a list with no usable spec and none dropped, such as
    // "bytes= ," or a suffix over an empty body, gives Full.
    plan.status = droppedAny ? RangeStatus::Unsatisfiable : RangeStatus::Full;
    return plan;
  }
  if (overSize) {
    plan.ranges.clear();
    plan.status = RangeStatus::Full;
    return plan;
  }
  plan.status = RangeStatus::Partial;
  return plan;
}

std::string contentRange(const ByteRange& range, int64_t size) {
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

std::string unsatisfiedContentRange(int64_t size) {
  return "bytes */" + std::to_string(size);
}

ByteRangesBody::ByteRangesBody(std::vector<ByteRange> ranges, int64_t size, std::string contentType,
                               std::string boundary)
    : ranges_(std::move(ranges)),
      size_(size),
      partType_(std::move(contentType)),
      boundary_(std::move(boundary)) {}

std::string ByteRangesBody::contentType() const {
  return "multipart/byteranges; boundary=" + boundary_;
}

std::string ByteRangesBody::partHeader(size_t i) const {
  // Every part after the first opens with CRLF, which ends the previous part's bytes.
  std::string h = i == 0 ? "--" : "\r\n--";
  h += boundary_;
  h += "\r\nContent-Range: ";
  h += contentRange(ranges_.at(i), size_);
  h += "\r\n";
  if (!partType_.empty()) {
    h += "Content-Type: ";
    h += partType_;
    h += "\r\n";
  }
  h += "\r\n";
  return h;
}

std::string ByteRangesBody::closing() const {
  return "\r\n--" + boundary_ + "--\r\n";
}

std::optional<int64_t> ByteRangesBody::contentLength() const {
  // Each header is built in full and measured so the length matches the written bytes; any
  // overflow yields nullopt.
  int64_t n = static_cast<int64_t>(closing().size());
  for (size_t i = 0; i < ranges_.size(); ++i) {
    if (__builtin_add_overflow(n, static_cast<int64_t>(partHeader(i).size()), &n) ||
        __builtin_add_overflow(n, ranges_[i].length, &n)) {
      return std::nullopt;
    }
  }
  return n;
}

std::string randomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string b;
  b.reserve(60);
  while (b.size() < 60) {
    uint32_t word = rd();
    // Each 32-bit word yields eight digits, low nibble first; 60 digits use seven full words and
    // four digits of an eighth.
    for (int i = 0; i < 8 && b.size() < 60; ++i, word >>= 4) b.push_back(kHex[word & 0xF]);
  }
  return b;
}

}  // namespace lumora
