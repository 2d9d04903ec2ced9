// Digests, HMAC, the system's cryptographic random source and the byte-to-text
// encodings (hex, base64, base32). Byte strings are carried in std::string.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lumora {

enum class HashAlg { SHA1, SHA256, SHA384, SHA512 };

std::string sha1(std::string_view data);  // 20 raw bytes
std::string sha1Hex(std::string_view data);
std::string sha256(std::string_view data);  // 32 raw bytes
std::string sha256Hex(std::string_view data);

// Raw HMAC of data under key.
std::string hmac(HashAlg alg, std::string_view key, std::string_view data);

// n bytes from the cryptographic random source.
Result<std::string> randomBytes(size_t n);

// Lower-case hexadecimal.
std::string hexEncode(std::string_view data);

// Standard alphabet with "=" padding.
std::string base64Encode(std::string_view data);
// URL-safe alphabet, no padding.
std::string base64UrlEncode(std::string_view data);
// Standard alphabet, padding required; any character outside the alphabet fails.
std::optional<std::string> base64Decode(std::string_view text);
// URL-safe alphabet without padding; "=" and characters outside the alphabet fail.
std::optional<std::string> base64UrlDecode(std::string_view text);

// RFC 4648 base32 (A-Z, 2-7), with or without "=" padding.
std::string base32Encode(std::string_view data, bool padding);
// Upper-case base32, padded or not; lower case and other characters fail.
std::optional<std::string> base32Decode(std::string_view text);

// Compares in time that depends only on the length; different lengths are unequal.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace lumora
