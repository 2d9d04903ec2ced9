/*
 * Picks a content type from at most the first kSniffWindow bytes by walking a fixed signature
 * table in order and returning the type of the first entry that matches. Each entry's Kind decides
 * how it is compared: an exact prefix, a byte-wise mask, a mask after leading whitespace, a
 * case-insensitive tag followed by a terminator, an ftyp box scan, or a final check that no binary
 * control byte occurs. sniffContentType strips leading whitespace once and hands both the raw and
 * the trimmed view to matches, so only the kinds that tolerate whitespace read the trimmed one.
 * When nothing matches, the answer is application/octet-stream.
 */
#include "http/sniff.h"

#include <array>
#include <cstdint>

namespace lumora {
namespace {

// Exact, Masked and Mp4 read the raw data; MaskedSkipWs, Html and Text read it after leading
// whitespace.
enum class Kind { Exact, Masked, MaskedSkipWs, Html, Mp4, Text };

// Patterns and masks that contain zero bytes use the sv suffix so the view keeps its full length
// instead of ending at the first NUL; pattern is unused by Mp4 and Text.
struct Signature {
  Kind kind;
  std::string_view pattern;
  std::string_view mask;  // Masked kinds only; same length as pattern
  std::string_view type;
};

using namespace std::string_view_literals;

// Shared by every Html entry so they all report the same type and charset.
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Order matters: the first match wins, and the text rule must come last.
constexpr std::array kSignatures{
    Signature{Kind::Html, "<!DOCTYPE HTML", {}, kHtml},
    Signature{Kind::Html, "<HTML", {}, kHtml},
    Signature{Kind::Html, "<HEAD", {}, kHtml},
    Signature{Kind::Html, "<SCRIPT", {}, kHtml},
    Signature{Kind::Html, "<IFRAME", {}, kHtml},
    Signature{Kind::Html, "<H1", {}, kHtml},
    Signature{Kind::Html, "<DIV", {}, kHtml},
    Signature{Kind::Html, "<FONT", {}, kHtml},
    Signature{Kind::Html, "<TABLE", {}, kHtml},
    Signature{Kind::Html, "<A", {}, kHtml},
    Signature{Kind::Html, "<STYLE", {}, kHtml},
    Signature{Kind::Html, "<TITLE", {}, kHtml},
    Signature{Kind::Html, "<B", {}, kHtml},
    Signature{Kind::Html, "<BODY", {}, kHtml},
    Signature{Kind::Html, "<BR", {}, kHtml},
    Signature{Kind::Html, "<P", {}, kHtml},
    Signature{Kind::Html, "<!--", {}, kHtml},
    Signature{Kind::MaskedSkipWs, "<?xml", "\xFF\xFF\xFF\xFF\xFF", "text/xml; charset=utf-8"},
    Signature{Kind::Exact, "%PDF-", {}, "application/pdf"},
    Signature{Kind::Exact, "%!PS-Adobe-", {}, "application/postscript"},

    // Byte order marks. The masks ignore the bytes after the mark but still
    // require four bytes of input.
    Signature{Kind::Masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv,
              "text/plain; charset=utf-16be"},
    Signature{Kind::Masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv,
              "text/plain; charset=utf-16le"},
    Signature{Kind::Masked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv,
              "text/plain; charset=utf-8"},

    // Images.
    Signature{Kind::Exact, "\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    Signature{Kind::Exact, "\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    Signature{Kind::Exact, "BM", {}, "image/bmp"},
    Signature{Kind::Exact, "GIF87a", {}, "image/gif"},
    Signature{Kind::Exact, "GIF89a", {}, "image/gif"},
    Signature{Kind::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    Signature{Kind::Exact, "\x89PNG\x0D\x0A\x1A\x0A", {}, "image/png"},
    Signature{Kind::Exact, "\xFF\xD8\xFF", {}, "image/jpeg"},

    // Audio and video, in the order the standard prescribes.
    Signature{Kind::Masked, ".snd", "\xFF\xFF\xFF\xFF", "audio/basic"},
    Signature{Kind::Masked,
              "FORM\x00\x00\x00\x00"
              "AIFF"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    Signature{Kind::Masked, "ID3", "\xFF\xFF\xFF", "audio/mpeg"},
    Signature{Kind::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", "application/ogg"},
    Signature{Kind::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
              "audio/midi"},
    Signature{Kind::Masked,
              "RIFF\x00\x00\x00\x00"
              "AVI "sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    Signature{Kind::Masked, "RIFF\x00\x00\x00\x00WAVE"sv,
              "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    Signature{Kind::Mp4, {}, {}, "video/mp4"},
    Signature{Kind::Exact, "\x1A\x45\xDF\xA3", {}, "video/webm"},

    // Fonts: the embedded OpenType signature is "LP" after 34 ignored bytes.
    Signature{Kind::Masked,
              "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv,
              "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF"sv,
              "application/vnd.ms-fontobject"},
    Signature{Kind::Exact, "\x00\x01\x00\x00"sv, {}, "font/ttf"},
    Signature{Kind::Exact, "OTTO", {}, "font/otf"},
    Signature{Kind::Exact, "ttcf", {}, "font/collection"},
    Signature{Kind::Exact, "wOFF", {}, "font/woff"},
    Signature{Kind::Exact, "wOF2", {}, "font/woff2"},

    // Archives. RAR follows RAR Labs' own signatures, which the standard's
    // table gets wrong.
    Signature{Kind::Exact, "\x1F\x8B\x08", {}, "application/x-gzip"},
    Signature{Kind::Exact, "PK\x03\x04", {}, "application/zip"},
    Signature{Kind::Exact, "Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    Signature{Kind::Exact, "Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    Signature{Kind::Exact, "\x00\x61\x73\x6D"sv, {}, "application/wasm"},

    Signature{Kind::Text, {}, {}, "text/plain; charset=utf-8"},
};

// Vertical tab (0x0B) is not included, so input starting with it is not trimmed, and isBinary then
// rejects it as text.
bool isWhitespace(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0C' || b == '\r' || b == ' ';
}

// With this check, "<B" matches "<b>" or "<b class" but not "<body>", which falls through to the
// "<BODY" entry later in the table.
bool isTagTerminator(unsigned char b) {
  return b == ' ' || b == '>';
}

// Tab, LF, FF, CR and 0x1B are allowed, as is every byte from 0x20 up, so UTF-8 or other 8-bit
// text still counts as text.
bool isBinary(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// Each input byte is ANDed with its mask byte before comparison, so a zero mask byte accepts any
// input byte there, and the pattern byte at that position must be zero. Input shorter than the
// pattern never matches, even where the mask ignores the missing bytes.
bool maskedMatch(std::string_view data, const Signature& s) {
  if (data.size() < s.pattern.size()) return false;
  for (size_t i = 0; i < s.pattern.size(); ++i) {
    if ((data[i] & s.mask[i]) != s.pattern[i]) return false;
  }
  return true;
}

// The pattern's letters match either case; a tag-terminating byte must follow.
bool htmlMatch(std::string_view data, std::string_view tag) {
  // The extra byte is the terminator checked after the loop, so "<P" needs at least three bytes of
  // trimmed input.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char d = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 upper-cases an ASCII letter, e.g. 'h' (0x68) becomes 'H' (0x48); pattern
    // bytes such as '<', '!' and '-' are compared unchanged.
    if (tag[i] >= 'A' && tag[i] <= 'Z') d &= 0xDF;
    if (d != static_cast<unsigned char>(tag[i])) return false;
  }
  return isTagTerminator(static_cast<unsigned char>(data[tag.size()]));
}

// Reads four bytes without checking; mp4Match calls it only after making sure there are at least
// twelve.
uint32_t bigEndian32(std::string_view d) {
  return static_cast<uint32_t>(static_cast<unsigned char>(d[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(d[3]));
}

// An ISO base media "ftyp" box whose major brand or one of whose compatible
// brands starts with "mp4" (the minor version at bytes 12-15 is skipped).
bool mp4Match(std::string_view data) {
  // Twelve bytes cover the box size, the box type and the major brand at bytes 8 to 11.
  if (data.size() < 12) return false;
  uint32_t boxSize = bigEndian32(data);
  // The box must lie wholly within the sniffed bytes, and its size must be a multiple of four
  // because the brands are read in four-byte steps. E.g. a size of 24 passes with 512 bytes of
  // input, and the loop checks the brands at offsets 16 and 20.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  for (size_t at = 16; at < boxSize; at += 4) {
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

bool matches(const Signature& s, std::string_view data, std::string_view trimmed) {
  switch (s.kind) {
    case Kind::Exact:
      // Shorter input gives a shorter prefix, which cannot equal the pattern.
      return data.substr(0, s.pattern.size()) == s.pattern;
    case Kind::Masked:
      return maskedMatch(data, s);
    case Kind::MaskedSkipWs:
      return maskedMatch(trimmed, s);
    case Kind::Html:
      return htmlMatch(trimmed, s.pattern);
    case Kind::Mp4:
      return mp4Match(data);
    case Kind::Text:
      // Reading the trimmed view means an empty or all-whitespace head comes out as text/plain.
      for (char c : trimmed) {
        if (isBinary(static_cast<unsigned char>(c))) return false;
      }
      return true;
  }
  return false;
}

}  // namespace

// Cutting to kSniffWindow first means every rule, the binary-byte scan included, sees at most that
// many bytes; a binary byte at offset 600 does not stop a text result.
std::string sniffContentType(std::string_view head) {
  std::string_view data = head.substr(0, kSniffWindow);
  size_t firstNonWs = 0;
  while (firstNonWs < data.size() && isWhitespace(static_cast<unsigned char>(data[firstNonWs]))) {
    ++firstNonWs;
  }
  std::string_view trimmed = data.substr(firstNonWs);
  for (const Signature& s : kSignatures) {
    if (matches(s, data, trimmed)) return std::string(s.type);
  }
  return "application/octet-stream";
}

}  // namespace lumora
