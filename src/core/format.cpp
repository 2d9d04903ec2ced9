/*
 * Builds quoted, escaped strings and duration texts. quote walks the input rune by rune through
 * decodeRune and hands each rune to appendEscapedRune. formatDuration fills a fixed stack buffer
 * from its end backwards; formatFraction and formatInt each return the new start index, and the
 * next writer continues from it.
 */
#include "core/format.h"

#include <cstdint>

#include "core/text.h"

namespace lumora {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly `digits` nibbles, most significant first, so 0x7 with digits 2 gives "07"; higher
// bits are dropped.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

void appendEscapedRune(std::string& out, char32_t r) {
  if (r == '"' || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (isPrintRune(r)) {
    appendUtf8(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // Only ASCII controls and DEL take two digits; any other non-printable rune below 0x10000 takes
  // four, and larger ones take eight.
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

// Writes the digits of v/10^prec after the point, without trailing zeros (and without
// the point when they are all zero), in front of buf[w]; returns the new start and v/10^prec.
size_t formatFraction(char* buf, size_t w, uint64_t& v, int prec) {
  // print turns true at the first non-zero digit from the right, which drops trailing zeros: with
  // v 1500 and prec 3, the two zeros are skipped, then "5" and "." are written, leaving v at 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t formatInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t pos = 0;
  while (pos < s.size()) {
    size_t start = pos;
    char32_t r = decodeRune(s, pos);
    // A one-byte replacement marks an undecodable byte; a real U+FFFD in the text spans three
    // bytes and passes through as a rune.
    if (r == kReplacementChar && pos - start == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[start]), 2);
      continue;
    }
    appendEscapedRune(out, r);
  }
  out.push_back('"');
  return out;
}

std::string formatDuration(std::chrono::nanoseconds d) {
  // Built from the end, like the largest case "-2562047h47m16.854775808s".
  char buf[32];
  size_t w = sizeof buf;
  const int64_t n = d.count();
  const bool negative = n < 0;
  // Negating in unsigned arithmetic keeps the smallest int64 representable.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < kMicro) {
      buf[--w] = 'n';
    } else if (u < kMilli) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 micro sign in UTF-8
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = formatFraction(buf, w, u, prec);
    w = formatInt(buf, w, u);
  } else {
    // From 252.5 s, the fraction ".5" leaves u at 252, whose remainder 12 gives "12.5s"; then u is
    // 4 and adds "4m". Hours appear only when minutes overflow.
    buf[--w] = 's';
    w = formatFraction(buf, w, u, 9);
    w = formatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = formatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = formatInt(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace lumora
