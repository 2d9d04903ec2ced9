// Plans arbitrary Range headers against arbitrary sizes and checks that every
// planned range lies inside the representation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "http/byte_range.h"

// Derives a representation length from the first byte, or from the first nine bytes, and plans the
// rest of the input as a Range header. It traps unless the plan is consistent. A non-Partial plan
// must carry no ranges. A Partial plan must carry at least one range, every range must lie in
// bounds, and together they must fit the length. The multipart body must report exactly its
// framing plus payload, or no length at all when that total exceeds INT64_MAX.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int64_t length;
  size_t used;
  if (data[0] & 1) {
    // Small sizes reach the edge cases; large ones the overflow guards.
    length = data[0] >> 1;
    used = 1;
  } else {
    if (size < 9) return 0;
    uint64_t raw;
    std::memcpy(&raw, data + 1, 8);
    // Shifting right by one keeps the value at or below INT64_MAX, so the cast never yields a
    // negative length.
    length = static_cast<int64_t>(raw >> 1);
    used = 9;
  }
  std::string_view header(reinterpret_cast<const char*>(data) + used, size - used);

  lumora::RangePlan plan = lumora::planRanges(header, length);
  if (plan.status != lumora::RangeStatus::Partial) {
    if (!plan.ranges.empty()) __builtin_trap();
    return 0;
  }
  if (plan.ranges.empty()) __builtin_trap();
  int64_t sum = 0;
  for (const lumora::ByteRange& r : plan.ranges) {
    // Written as start > length - r.length, with r.length already known positive, so the bound
    // check itself cannot overflow.
    if (r.start < 0 || r.length <= 0 || r.start > length - r.length) __builtin_trap();
    // The running total of range lengths may not exceed the representation length. It is compared
    // as length - sum for the same overflow reason.
    if (r.length > length - sum) __builtin_trap();
    sum += r.length;
    (void)lumora::contentRange(r, length);
  }
  lumora::ByteRangesBody body(plan.ranges, length, "text/plain", "B");
  uint64_t framing = body.closing().size();
  for (size_t i = 0; i < plan.ranges.size(); ++i) framing += body.partHeader(i).size();
  // sum is at most length, which is at most INT64_MAX, so this uint64 addition cannot wrap for any
  // realistic framing size.
  uint64_t want = framing + static_cast<uint64_t>(sum);
  std::optional<int64_t> got = body.contentLength();
  if (want > static_cast<uint64_t>(INT64_MAX) ? got.has_value()
                                              : got != static_cast<int64_t>(want)) {
    __builtin_trap();
  }
  return 0;
}
