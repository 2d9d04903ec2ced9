/*
 * Reads TIFF-structured blocks such as EXIF. open checks the 8-byte header and records the byte
 * order and the first directory offset. readIfd turns one directory's 12-byte entries into spans
 * over the block, and integer and rational decode single values from those spans. Every multi-byte
 * read goes through u16 and u32, which use the byte order fixed by open, so entries must be
 * decoded by the same TiffBlock that produced them.
 */
#include "imaging/tiff_reader.h"

namespace lumora {

namespace {

// Bytes per value, 0 for unknown types.
uint32_t typeSize(uint16_t type) {
  // Sizes follow the TiffType numbering; RATIONAL and SRATIONAL are 8 bytes, two 32-bit words
  // each, and a 0 makes readIfd skip the entry.
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

Result<TiffBlock> TiffBlock::open(std::span<const uint8_t> block) {
  if (block.size() < 8) return fail("exif: TIFF header too short");
  bool little;
  if (block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0) {
    little = true;
  } else if (block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42) {
    little = false;
  } else {
    return fail("exif: invalid TIFF header");
  }
  // The block is built before the offset is read because u32 needs little_ set; e.g. an II header
  // followed by bytes 08 00 00 00 gives offset 8.
  TiffBlock t(block, little, 0);
  t.firstIfd_ = t.u32(block.data() + 4);
  return t;
}

// Bytes 12 34 read as 0x3412 in a little-endian block and as 0x1234 in a big-endian one.
uint16_t TiffBlock::u16(const uint8_t* p) const {
  return little_ ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                 : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t TiffBlock::u32(const uint8_t* p) const {
  if (little_) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

Result<std::vector<TiffEntry>> TiffBlock::readIfd(uint32_t offset) const {
  const uint64_t size = block_.size();
  // Sums are widened to 64 bits so an offset near 2^32 cannot wrap past the check; e.g. n = 3 at
  // offset 8 needs 8 + 2 + 36 = 46 bytes.
  if (uint64_t{offset} + 2 > size) return fail("exif: IFD offset out of range");
  const uint16_t n = u16(block_.data() + offset);
  if (uint64_t{offset} + 2 + uint64_t{n} * 12 > size) return fail("exif: IFD runs past the block");
  std::vector<TiffEntry> out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = block_.data() + offset + 2 + i * 12;
    const uint16_t type = u16(e + 2);
    const uint32_t unit = typeSize(type);
    if (unit == 0) continue;
    const uint32_t count = u32(e + 4);
    const uint64_t bytes = uint64_t{unit} * count;
    uint64_t at;
    // Values of up to 4 bytes sit in the entry's own last field and a count of 0 gives an empty
    // span; e.g. two SHORTs stay inline, while three (6 bytes) are read at the stored offset.
    if (bytes <= 4) {
      at = static_cast<uint64_t>(e + 8 - block_.data());
    } else {
      at = u32(e + 8);
      if (at + bytes > size) continue;
    }
    out.push_back(TiffEntry{u16(e), static_cast<TiffType>(type), count,
                            block_.subspan(static_cast<size_t>(at), static_cast<size_t>(bytes))});
  }
  return out;
}

std::optional<int64_t> TiffBlock::integer(const TiffEntry& e, uint32_t i) const {
  if (i >= e.count) return std::nullopt;
  const uint8_t* p = e.value.data();
  switch (e.type) {
    case TiffType::kByte:
      return p[i];
    case TiffType::kSByte:
      // Signed forms reinterpret the raw bits, so SSHORT bytes FF FF give -1.
      return static_cast<int8_t>(p[i]);
    case TiffType::kShort:
      return u16(p + 2 * i);
    case TiffType::kSShort:
      return static_cast<int16_t>(u16(p + 2 * i));
    case TiffType::kLong:
      return u32(p + 4 * i);
    case TiffType::kSLong:
      return static_cast<int32_t>(u32(p + 4 * i));
    default:
      return std::nullopt;
  }
}

std::optional<double> TiffBlock::rational(const TiffEntry& e, uint32_t i) const {
  if (i >= e.count) return std::nullopt;
  // Numerator comes first, then denominator; e.g. 1 and 3 give 0.333..., and SRATIONAL -1 and 2
  // give -0.5.
  const uint8_t* p = e.value.data() + 8 * i;
  if (e.type == TiffType::kRational) {
    const uint32_t num = u32(p), den = u32(p + 4);
    if (den == 0) return std::nullopt;
    return static_cast<double>(num) / static_cast<double>(den);
  }
  if (e.type == TiffType::kSRational) {
    const auto num = static_cast<int32_t>(u32(p));
    const auto den = static_cast<int32_t>(u32(p + 4));
    if (den == 0) return std::nullopt;
    return static_cast<double>(num) / static_cast<double>(den);
  }
  return std::nullopt;
}

}  // namespace lumora
