/*
 * Hashing, HMAC, random bytes and text encodings built on OpenSSL. Digest and HMAC failures throw,
 * randomBytes returns a Result, and the decoders return nullopt on malformed input. Base64
 * (standard padded, URL unpadded) and base32 share one bit-accumulator scheme: encoding emits the
 * most significant bits first, and decoding maps characters through a table built by
 * reverseAlphabet.
 */
#include "core/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>

namespace lumora {
namespace {

const EVP_MD* digestOf(HashAlg alg) {
  switch (alg) {
    case HashAlg::SHA1:
      return EVP_sha1();
    case HashAlg::SHA256:
      return EVP_sha256();
    case HashAlg::SHA384:
      return EVP_sha384();
    case HashAlg::SHA512:
      return EVP_sha512();
  }
  // The switch has no default, so an enum value outside the four cases reaches this throw.
  throw std::logic_error("unknown hash algorithm");
}

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1)
    throw std::runtime_error("EVP_Digest failed");
  // len is set by EVP_Digest to the digest size, for example 20 for SHA-1 and 32 for SHA-256.
  return std::string(reinterpret_cast<const char*>(out), len);
}

constexpr char kBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Maps each byte to its value in the alphabet, or -1.
std::array<int8_t, 256> reverseAlphabet(std::string_view alphabet) {
  std::array<int8_t, 256> table;
  table.fill(-1);
  for (size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

std::string base64EncodeWith(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  // Room for padded output: 4 bytes need (6 / 3) * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    // Three bytes form 24 bits, emitted as four 6-bit indexes from the top.
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(v >> shift) & 0x3F]);
  }
  size_t rest = data.size() - i;
  if (rest == 0) return out;
  // A tail of 1 byte yields 2 characters plus "==", and a tail of 2 bytes yields 3 plus "=". "M"
  // (0x4D) splits into indexes 19 and 16, giving "TQ==".
  uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out.push_back(alphabet[(v >> 18) & 0x3F]);
  out.push_back(alphabet[(v >> 12) & 0x3F]);
  if (rest == 2) out.push_back(alphabet[(v >> 6) & 0x3F]);
  if (pad) out.append(rest == 2 ? 1 : 2, '=');
  return out;
}

// Decodes groups of 4 characters (the last one may be short when unpadded). Bits left
// over at the end are ignored.
std::optional<std::string> base64DecodeWith(std::string_view text, std::string_view alphabet,
                                            bool padded) {
  const auto table = reverseAlphabet(alphabet);
  std::string_view chars = text;
  size_t padding = 0;
  if (padded) {
    // Padded text must come in whole groups of 4.
    if (chars.size() % 4 != 0) return std::nullopt;
    // At most two trailing '=' are stripped.
    while (padding < 2 && padding < chars.size() && chars[chars.size() - 1 - padding] == '=')
      ++padding;
    chars.remove_suffix(padding);
  }
  // A single leftover character holds only 6 bits, too few for a byte.
  if (chars.size() % 4 == 1) return std::nullopt;
  // Padding must match the short group: one '=' leaves 3 characters and two leave 2. For "TQ==", 2
  // % 4 == 4 - 2.
  if (padded && padding > 0 && chars.size() % 4 != 4 - padding) return std::nullopt;
  std::string out;
  out.reserve(chars.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : chars) {
    int8_t v = table[static_cast<unsigned char>(c)];
    // A '=' or any other character outside the alphabet rejects the whole input.
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Each time 8 bits are collected, the top byte is emitted. Older bits shifted past 32 are
      // simply dropped, since they have already been output.
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::string sha1(std::string_view data) {
  return digest(EVP_sha1(), data);
}
std::string sha1Hex(std::string_view data) {
  return hexEncode(sha1(data));
}
std::string sha256(std::string_view data) {
  return digest(EVP_sha256(), data);
}
std::string sha256Hex(std::string_view data) {
  return hexEncode(sha256(data));
}

std::string hmac(HashAlg alg, std::string_view key, std::string_view data) {
  // An empty key still needs a valid pointer: a null key means "keep the previous key".
  static const unsigned char kEmpty[1] = {0};
  const void* keyPtr = key.empty() ? static_cast<const void*>(kEmpty) : key.data();
  // The key length is narrowed to int for HMAC, so longer keys are refused rather than truncated.
  if (key.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("HMAC key too long");
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(digestOf(alg), keyPtr, static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
    throw std::runtime_error("HMAC failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // RAND_bytes takes an int count, so large requests are filled in chunks of at most INT_MAX.
    int chunk = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), chunk) != 1)
      return fail("read random bytes: RAND_bytes failed");
    done += static_cast<size_t>(chunk);
  }
  return out;
}

std::string hexEncode(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char b : data) {
    // The high nibble comes first, so byte 0x4D gives "4d".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string base64Encode(std::string_view data) {
  return base64EncodeWith(data, kBase64Std, true);
}

std::string base64UrlEncode(std::string_view data) {
  return base64EncodeWith(data, kBase64Url, false);
}

std::optional<std::string> base64Decode(std::string_view text) {
  return base64DecodeWith(text, kBase64Std, true);
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  return base64DecodeWith(text, kBase64Url, false);
}

std::string base32Encode(std::string_view data, bool padding) {
  std::string out;
  out.reserve((data.size() + 4) / 5 * 8);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : data) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32[(acc >> bits) & 0x1F]);
    }
  }
  // Leftover bits are shifted up to fill a final 5-bit group: one byte gives 8 bits, so one full
  // character plus 3 bits padded with two zero bits.
  if (bits > 0) out.push_back(kBase32[(acc << (5 - bits)) & 0x1F]);
  if (padding)
    while (out.size() % 8 != 0) out.push_back('=');
  return out;
}

std::optional<std::string> base32Decode(std::string_view text) {
  static const auto table = reverseAlphabet(kBase32);
  if (size_t eq = text.find('='); eq != std::string_view::npos) {
    // Padding must fill the last group of 8 exactly.
    if (text.size() % 8 != 0 || text.find_first_not_of('=', eq) != std::string_view::npos)
      return std::nullopt;
    text = text.substr(0, eq);
  }
  // Lengths of a complete last group: 2, 4, 5, 7 or 8 characters (1, 2, 3, 4, 5 bytes).
  switch (text.size() % 8) {
    case 1:
    case 3:
    case 6:
      return std::nullopt;
    default:
      break;
  }
  std::string out;
  out.reserve(text.size() * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int8_t v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Different lengths return at once, so only the contents, not the length, are compared in
  // constant time.
  if (a.size() != b.size()) return false;
  // Two empty strings are equal without calling CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lumora
