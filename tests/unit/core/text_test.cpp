/*
 * Checks the UTF-8 and Unicode helpers: rune decoding and encoding, validity, whitespace trimming,
 * simple case mapping and folding, fold-insensitive comparison, ASCII lowering and the category
 * predicates. Invalid input is expected to degrade to U+FFFD rather than fail. The mappings tested
 * are one rune to one rune, so ß is neither upper-cased to SS nor equal-folded to ss.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora {
namespace {

TEST(DecodeRune, ValidAndInvalidSequences) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t width;
  };
  // decodeRune advances pos by the bytes consumed. Any invalid sequence yields U+FFFD with width
  // 1, so a caller resumes at the very next byte instead of skipping a byte that may start a valid
  // rune. A genuinely encoded U+FFFD keeps width 3, which is how the two cases are told apart.
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xEF\xBF\xBD", 0xFFFD, 3},      // a spelled-out replacement character
      {"\xC0\x80", 0xFFFD, 1},          // overlong
      {"\xE0\x80\x80", 0xFFFD, 1},      // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xE2\x82", 0xFFFD, 1},          // truncated
      {"\x80", 0xFFFD, 1},              // lone continuation
      {"\xFF", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(decodeRune(c.in, pos), c.rune) << c.in;
    EXPECT_EQ(pos, c.width) << c.in;
  }
}

TEST(AppendUtf8, EncodesAndReplacesInvalid) {
  std::string s;
  for (char32_t r : {char32_t(0x41), char32_t(0xE9), char32_t(0x20AC), char32_t(0x1F600),
                     char32_t(0xD800), char32_t(0x110000)})
    appendUtf8(s, r);
  // The surrogate 0xD800 and 0x110000, one past the last code point, are both written as the
  // three-byte U+FFFD sequence from the table above.
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(IsValidUtf8, Cases) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("caf\xC3\xA9 \xEF\xBF\xBD \xF0\x9F\x98\x80"));
  EXPECT_FALSE(isValidUtf8("\xC3"));
  EXPECT_FALSE(isValidUtf8("a\xFF"));
  EXPECT_FALSE(isValidUtf8("\xED\xB0\x80"));
  EXPECT_FALSE(isValidUtf8("\xC1\xBF"));
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"  \t\n\v\f\r", ""},
      {" a b ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // NBSP, ideographic space
      {"\xE2\x80\xA8x\xC2\x85", "x"},      // line separator, NEL
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero width space is not White_Space
      {" \xFF ", "\xFF"},                  // invalid bytes stop trimming
      {"x\xE3\x80", "x\xE3\x80"},          // truncated rune at the end
      {"\xE3\x80\x80", ""},
  };
  // Trimming works rune by rune from each end and stops at the first rune that is not White_Space.
  // An invalid or truncated sequence also stops it, so the spaces around \xFF are removed but the
  // byte itself stays.
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(CaseMapping, LowerUpper) {
  // Simple mappings: no final-sigma rule, U+0130 lower-cases to a plain "i".
  EXPECT_EQ(toLowerUnicode("HeLLo ÀÉÎ ΣΑΣ İ"), "hello àéî σασ i");
  // U+01C6 maps to its upper-case form U+01C4, not the title-case one.
  EXPECT_EQ(toUpperUnicode("straße éa ǆ"), "STRAßE ÉA Ǆ");
  // Invalid bytes come out as U+FFFD, so the output is valid UTF-8 even when the input is not.
  EXPECT_EQ(toLowerUnicode("A\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(toUpperUnicode("abc"), "ABC");
}

TEST(CaseFold, SimpleFolding) {
  struct Case {
    char32_t in, want;
  };
  const Case cases[] = {
      {U'A', U'a'},     {U'z', U'z'},     {0x212A, U'k'},    // Kelvin sign
      {0x17F, U's'},    {0xB5, 0x3BC},    {0x3A3, 0x3C3},    // long s, micro, sigma
      {0x3C2, 0x3C3},   {0xDF, 0xDF},     {0x1E9E, 0xDF},    // final sigma, sharp s
      {0x130, 0x130},   {0x1F88, 0x1F80}, {0x13F8, 0x13F0},  // dotted I, Greek, Cherokee
      {0xAB70, 0x13A0}, {U'1', U'1'},     {0x10FFFF, 0x10FFFF},
  };
  for (const auto& c : cases)
    EXPECT_EQ(caseFoldRune(c.in), c.want) << std::hex << static_cast<uint32_t>(c.in);
  // Final Σ folds to σ, not ς, since folding is per rune without context.
  EXPECT_EQ(caseFold("Straße ΣΊΣΥΦΟΣ"), "straße σίσυφοσ");
}

TEST(EqualFold, Cases) {
  struct Case {
    std::string a, b;
    bool want;
  };
  const Case cases[] = {
      {"Go", "GO", true},
      {"user_id", "USER_ID", true},
      {"user_id", "userid", false},
      {"K", "\xE2\x84\xAA", true},  // Kelvin sign
      {"ß", "ẞ", true},
      {"ß", "ss", false},
      {"İ", "i", false},
      {"σ", "ς", true},
      {"abc", "ab", false},
      {"", "", true},
  };
  // Comparison is by simple folding of each rune, so ß and ẞ match while ß and ss do not, and İ
  // never matches i because it does not fold.
  for (const auto& c : cases) EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(AsciiLower, OnlyAsciiLetters) {
  EXPECT_EQ(asciiLower("AbZ-É"), "abz-É");
}

TEST(Categories, Table) {
  struct Case {
    char32_t r;
    bool letter, digit, number, mark, punct, space, print;
  };
  const Case cases[] = {
      {U'a', true, false, false, false, false, false, true},
      {0x4E2D, true, false, false, false, false, false, true},  // CJK ideograph
      {U'7', false, true, true, false, false, false, true},
      {0x0663, false, true, true, false, false, false, true},   // Arabic-Indic three
      {0x2164, false, false, true, false, false, false, true},  // Roman numeral five (Nl)
      {0xBD, false, false, true, false, false, false, true},    // one half (No)
      {0x301, false, false, false, true, false, false, true},   // combining acute
      {U'!', false, false, false, false, true, false, true},
      {0x2014, false, false, false, false, true, false, true},  // em dash
      {U'+', false, false, false, false, false, false, true},   // symbol
      {U' ', false, false, false, false, false, true, true},
      {0xA0, false, false, false, false, false, true, false},
      {0x2028, false, false, false, false, false, true, false},
      {U'\n', false, false, false, false, false, true, false},
      {0x200B, false, false, false, false, false, false, false},  // format character
      {0xE000, false, false, false, false, false, false, false},  // private use
  };
  // Digit covers only decimal digits, while number also admits letter-like and fractional
  // numerics. Print includes the ASCII space but not NBSP, the line separator or newline, and + is
  // printable without being punctuation.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<uint32_t>(c.r)));
    EXPECT_EQ(isLetter(c.r), c.letter);
    EXPECT_EQ(isDigit(c.r), c.digit);
    EXPECT_EQ(isNumber(c.r), c.number);
    EXPECT_EQ(isMark(c.r), c.mark);
    EXPECT_EQ(isPunct(c.r), c.punct);
    EXPECT_EQ(isSpaceRune(c.r), c.space);
    EXPECT_EQ(isPrintRune(c.r), c.print);
  }
}

}  // namespace
}  // namespace lumora
