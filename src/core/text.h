// UTF-8 and Unicode helpers with the semantics of Go's strings, unicode and
// unicode/utf8 packages: invalid bytes decode as U+FFFD one byte at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the rune at s[pos] and advances pos past it. An invalid or truncated
// sequence (overlong, surrogate, above U+10FFFF) yields U+FFFD and advances by one byte.
// pos must be < s.size().
char32_t decodeRune(std::string_view s, size_t& pos);

// Appends the UTF-8 encoding of r; surrogates and values above U+10FFFF append U+FFFD.
void appendUtf8(std::string& out, char32_t r);

bool isValidUtf8(std::string_view s);

// Removes leading and trailing Unicode White_Space.
std::string_view trimSpace(std::string_view s);

// Rune-by-rune simple case mappings; invalid bytes come out as U+FFFD.
std::string toLowerUnicode(std::string_view s);
std::string toUpperUnicode(std::string_view s);

// Simple (one rune to one rune) case folding, for case-insensitive keys.
char32_t caseFoldRune(char32_t r);
std::string caseFold(std::string_view s);

// True when a and b are equal under simple case folding.
bool equalFold(std::string_view a, std::string_view b);

// Lower-cases A-Z only; every other byte is kept.
std::string asciiLower(std::string_view s);

bool isLetter(char32_t r);     // L*
bool isDigit(char32_t r);      // Nd
bool isNumber(char32_t r);     // N*
bool isMark(char32_t r);       // M*
bool isPunct(char32_t r);      // P*
bool isSpaceRune(char32_t r);  // White_Space
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintRune(char32_t r);

}  // namespace lumora
