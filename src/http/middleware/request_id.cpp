/*
 * Builds request ids from a per-process prefix and an atomic counter, unless the client sent its
 * own X-Request-Id. The prefix joins the host name with base64 characters made from random bytes,
 * which come from OpenSSL or, when that fails, from std::random_device. The random source is a
 * parameter, so the prefix can also be built from given bytes.
 */
#include "http/middleware/request_id.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <random>
#include <vector>

namespace lumora {
namespace {

std::string hostName() {
  std::vector<char> buf(HOST_NAME_MAX + 1, '\0');
  // One byte less than the buffer is offered, so the zero-filled last byte always ends the string
  // even when the name is cut short.
  if (gethostname(buf.data(), buf.size() - 1) != 0) return "localhost";
  std::string name(buf.data());
  return name.empty() ? "localhost" : name;
}

void opensslRandom(std::span<unsigned char> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return;
  // The prefix only tells process instances apart; another OS source does as well.
  std::random_device rd;
  for (auto& b : out) b = static_cast<unsigned char>(rd());
}

}  // namespace

std::string makeRequestIdPrefix() {
  return makeRequestIdPrefix(hostName(), opensslRandom);
}

std::string makeRequestIdPrefix(std::string_view host, const RandomFill& random) {
  std::string chars;
  // Each round encodes a fresh 12 bytes (a multiple of 3, so exactly 16 characters with no
  // padding) and drops '+' and '/'. chars is rebuilt every round, and a round that leaves fewer
  // than 10 characters is drawn again.
  while (chars.size() < 10) {
    unsigned char raw[12];
    random(raw);
    unsigned char text[17];  // 12 bytes -> 16 characters, no padding, plus NUL
    EVP_EncodeBlock(text, raw, sizeof raw);
    chars.clear();
    for (int i = 0; i < 16; ++i) {
      if (text[i] != '+' && text[i] != '/') chars.push_back(static_cast<char>(text[i]));
    }
  }
  std::string prefix(host);
  prefix.append("/").append(chars, 0, 10);
  return prefix;
}

std::string RequestIdGenerator::next() {
  // Relaxed ordering is enough because only distinct values are needed. The +1 makes the first id
  // end in 000001, and values past 999999 simply grow more digits.
  const uint64_t n = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  char digits[24];
  std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(n));
  std::string id = prefix_;
  id.append("-").append(digits);
  return id;
}

std::string RequestIdGenerator::requestIdFor(std::optional<std::string_view> header) {
  if (header && !header->empty()) return std::string(*header);
  return next();
}

}  // namespace lumora
