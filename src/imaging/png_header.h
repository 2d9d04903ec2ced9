// The PNG signature and IHDR chunk, shared by the probe and the decoder.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "imaging/byte_source.h"
#include "imaging/probe.h"

namespace lumora {

inline constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                         '\r', '\n', 0x1A, '\n'};

// CRC-32 as PNG chunks use it.
uint32_t pngCrc32(std::span<const uint8_t> data);

// Reads and checks the IHDR chunk that must follow the signature (already consumed).
Result<ImageSize> readPngHeader(ByteSource& src);

}  // namespace lumora
