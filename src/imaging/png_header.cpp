/*
 * Checks a PNG's IHDR chunk directly from the byte source, without libpng. It reads the 25 bytes
 * after the signature and verifies the length, type and CRC, then the fields, and ends with the
 * shared image size check. The CRC uses a 256-entry table built at compile time.
 */
#include "imaging/png_header.h"

#include "imaging/image.h"

namespace lumora {

namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Each entry is byte n put through eight shift steps, folding in the constant whenever the low
    // bit is set.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

constexpr auto kCrcTable = makeCrcTable();

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool validDepth(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

}  // namespace

uint32_t pngCrc32(std::span<const uint8_t> data) {
  // The register starts as all ones and is inverted at the end. Each byte picks a table entry by
  // the low eight bits of register xor byte.
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

Result<ImageSize> readPngHeader(ByteSource& src) {
  // length(4) type(4) data(13) crc(4)
  uint8_t chunk[25];
  if (!src.read(chunk, sizeof chunk)) {
    return fail(sourceError(src, "png: unexpected end of data in header"));
  }
  if (be32(chunk) != 13 || chunk[4] != 'I' || chunk[5] != 'H' || chunk[6] != 'D' ||
      chunk[7] != 'R') {
    return fail("png: invalid format: missing IHDR chunk");
  }
  // The CRC covers the type and data (bytes 4 to 20), not the length field.
  if (pngCrc32(std::span<const uint8_t>(chunk + 4, 17)) != be32(chunk + 21)) {
    return fail("png: invalid format: invalid checksum");
  }
  const uint32_t w = be32(chunk + 8);
  const uint32_t h = be32(chunk + 12);
  const uint8_t depth = chunk[16];
  const uint8_t colorType = chunk[17];
  // Values above the int range are refused here, before the casts to int below.
  if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return fail("png: invalid format: invalid dimensions");
  if (!validDepth(colorType, depth)) {
    return fail("png: unsupported feature: bit depth " + std::to_string(depth) +
                " with color type " + std::to_string(colorType));
  }
  if (chunk[18] != 0) return fail("png: unsupported feature: compression method");
  if (chunk[19] != 0) return fail("png: unsupported feature: filter method");
  if (chunk[20] > 1) return fail("png: unsupported feature: interlace method");
  if (auto st = checkImageSize(w, h); !st) return fail(st.error());
  return ImageSize{static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace lumora
