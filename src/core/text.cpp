/*
 * Decodes and re-encodes UTF-8 by hand and uses utf8proc for case mappings and general categories.
 * decodeRune is the one decoder: mapRunes, isValidUtf8, trimSpace and equalFold all walk strings
 * through it, so each follows its rule that a bad byte becomes U+FFFD and costs one byte. Case
 * mapping and folding go rune by rune through mapRunes and re-encode with appendUtf8. The
 * classifiers read utf8proc categories, except isSpaceRune, which uses a fixed list.
 */
#include "core/text.h"

#include <utf8proc.h>

namespace lumora {
namespace {

utf8proc_category_t categoryOf(char32_t r) {
  return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(r)));
}

// Continuation bytes are 0x80-0xBF by default; decodeRune narrows the range for the second byte
// only.
bool isContinuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  return b >= lo && b <= hi;
}

template <class MapRune>
std::string mapRunes(std::string_view s, MapRune map) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(map(b)));
      ++pos;
      continue;
    }
    // An invalid byte comes back as U+FFFD and is written as three bytes, so the output can be
    // longer than s.
    appendUtf8(out, map(decodeRune(s, pos)));
  }
  return out;
}

}  // namespace

char32_t decodeRune(std::string_view s, size_t& pos) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const size_t left = s.size() - pos;
  const unsigned char b0 = at(0);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // need is the sequence length; it stays 0 for leads 0x80-0xC1 and 0xF5-0xFF, which the check
  // below rejects.
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // accepted range of the second byte
  char32_t r = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    r = b0 & 0x0F;
    // E0 with a second byte below A0 would be an overlong form; ED with one above 9F would encode
    // a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    r = b0 & 0x07;
    // F0 below 90 is overlong, and F4 above 8F would go past U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  // A bad lead, a truncated tail or a bad second byte all consume only the lead byte, so decoding
  // resumes at the next byte.
  if (need == 0 || left < need || !isContinuation(at(1), lo, hi)) {
    ++pos;
    return kReplacementChar;
  }
  // Bytes after the second use the default 0x80-0xBF range.
  for (size_t i = 2; i < need; ++i) {
    if (!isContinuation(at(i))) {
      ++pos;
      return kReplacementChar;
    }
  }
  // Six payload bits per continuation byte: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  for (size_t i = 1; i < need; ++i) r = (r << 6) | (at(i) & 0x3F);
  pos += need;
  return r;
}

void appendUtf8(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool isValidUtf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t before = pos;
    // A decoded U+FFFD is an error only when it was not spelled out in three bytes.
    if (decodeRune(s, pos) == kReplacementChar && pos - before == 1) return false;
  }
  return true;
}

std::string_view trimSpace(std::string_view s) {
  // next is a scratch position, so start only moves past runes that are spaces.
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!isSpaceRune(decodeRune(s, next))) break;
    start = next;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last rune (at most three continuation bytes).
    size_t begin = end - 1;
    while (begin > start && end - begin < 4 &&
           (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80)
      --begin;
    // Example: for "a" followed by C2 A0, begin steps back to the C2, which decodes to U+00A0 with
    // probe equal to end, so end moves to 1 and the result is "a".
    size_t probe = begin;
    char32_t r = decodeRune(s, probe);
    if (probe != end) {
      // Not a complete rune ending here: the last byte is invalid on its own.
      r = kReplacementChar;
      begin = end - 1;
    }
    if (!isSpaceRune(r)) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

std::string toLowerUnicode(std::string_view s) {
  return mapRunes(s, [](char32_t r) {
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
  });
}

std::string toUpperUnicode(std::string_view s) {
  return mapRunes(s, [](char32_t r) -> char32_t {
    // U+00DF has no simple upper-case mapping; utf8proc maps it to U+1E9E anyway.
    if (r == 0xDF) return r;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
  });
}

char32_t caseFoldRune(char32_t r) {
  // ASCII folds to lower case without calling utf8proc.
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  utf8proc_int32_t folded[4];
  utf8proc_int32_t lastBoundClass = 0;
  utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(r), folded, 4,
                                               UTF8PROC_CASEFOLD, &lastBoundClass);
  if (n == 1) return static_cast<char32_t>(folded[0]);
  // A count of zero or less (utf8proc reports errors as negative values) keeps the rune unchanged.
  if (n <= 0) return r;
  // utf8proc stores the full folding, which expands some runes to several. Their simple
  // folding is the lower-case mapping, except for U+0130, which folds only in Turkic rules.
  if (r == 0x130) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

std::string caseFold(std::string_view s) {
  return mapRunes(s, caseFoldRune);
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  // Runes are compared pairwise, first as they stand and then folded; invalid bytes decode to
  // U+FFFD on both sides and so match each other.
  while (i < a.size() && j < b.size()) {
    char32_t ra = decodeRune(a, i);
    char32_t rb = decodeRune(b, j);
    if (ra != rb && caseFoldRune(ra) != caseFoldRune(rb)) return false;
  }
  // Both strings must be used up, so a proper prefix does not match.
  return i == a.size() && j == b.size();
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

bool isLetter(char32_t r) {
  switch (categoryOf(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool isDigit(char32_t r) {
  return categoryOf(r) == UTF8PROC_CATEGORY_ND;
}

bool isNumber(char32_t r) {
  auto c = categoryOf(r);
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

bool isMark(char32_t r) {
  auto c = categoryOf(r);
  return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_MC || c == UTF8PROC_CATEGORY_ME;
}

bool isPunct(char32_t r) {
  switch (categoryOf(r)) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
      return true;
    default:
      return false;
  }
}

bool isSpaceRune(char32_t r) {
  // The White_Space property; utf8proc does not expose it and the list is fixed.
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool isPrintRune(char32_t r) {
  // The space is in Zs, which the switch rejects, so it is let through first.
  if (r == ' ') return true;
  switch (categoryOf(r)) {
    // Unassigned, separators, controls, format, surrogates and private use are not printable.
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return false;
    default:
      return true;
  }
}

}  // namespace lumora
