// A bounds-checked reader for TIFF image file directories, as EXIF blocks use
// them. Every offset and count is checked against the block, so hostile input
// can only make entries disappear, never read outside the block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"

namespace lumora {

enum class TiffType : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12,
  kIfd = 13,
};

struct TiffEntry {
  uint16_t tag = 0;
  TiffType type = TiffType::kUndefined;
  uint32_t count = 0;
  std::span<const uint8_t> value;  // count * size of type bytes, inside the block
};

class TiffBlock {
 public:
  // Checks the byte-order mark and reads the first IFD's offset.
  static Result<TiffBlock> open(std::span<const uint8_t> block);

  uint32_t firstIfdOffset() const { return firstIfd_; }
  // The entries of the IFD at the offset; entries whose value lies outside the
  // block or whose type is unknown are left out. Fails if the IFD's own table
  // does not fit in the block.
  Result<std::vector<TiffEntry>> readIfd(uint32_t offset) const;

  uint16_t u16(const uint8_t* p) const;
  uint32_t u32(const uint8_t* p) const;

  // The i-th value of an integer-typed entry (BYTE, SHORT, LONG and signed forms).
  std::optional<int64_t> integer(const TiffEntry& e, uint32_t i) const;
  // The i-th value of a RATIONAL or SRATIONAL entry; none if its denominator is 0.
  std::optional<double> rational(const TiffEntry& e, uint32_t i) const;

 private:
  TiffBlock(std::span<const uint8_t> block, bool little, uint32_t first)
      : block_(block), little_(little), firstIfd_(first) {}

  std::span<const uint8_t> block_;
  bool little_ = true;
  uint32_t firstIfd_ = 0;
};

}  // namespace lumora
