/*
 * Tests sniffContentType, which labels a byte buffer with a MIME type. It checks an ordered list
 * of signatures against at most the first 512 bytes, then falls back to UTF-8 text or
 * application/octet-stream. Each table row is an input and the type it must get. The two further
 * tests cover the 512-byte window and the order of the rows.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora {
namespace {

using namespace std::string_literals;

// One row of the table: a label printed on failure, the input bytes and the expected type.
struct SniffCase {
  const char* label;
  std::string data;
  const char* type;
};

// Expected types that recur across many rows.
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kBinary = "application/octet-stream";

const std::vector<SniffCase>& cases() {
  // Built once, on the first call. Rows with embedded NULs use the ""s literal; without it the
  // std::string would be cut at the first NUL.
  static const std::vector<SniffCase> all{
      {"empty", "", kText},
      {"plain text", "Hello, world\n", kText},
      {"escape byte is text", "a\x1B[0m", kText},
      {"NUL is binary", "abc\0def"s, kBinary},
      {"leading whitespace then binary", "  \x01"s, kBinary},
      {"binary before the first non-space", "\x01   "s, kBinary},

      {"doctype", "<!DOCTYPE HTML>", kHtml},
      {"doctype lower case", "<!doctype html>", kHtml},
      {"html", "<HTML>", kHtml},
      {"html mixed case", "<HtMl><bOdY>x</body></html>", kHtml},
      {"html after whitespace", "\t\n\x0C\r <html>", kHtml},
      {"head", "<head>", kHtml},
      {"script", "<script>", kHtml},
      {"iframe", "<iframe src=x>", kHtml},
      {"h1", "<h1>", kHtml},
      {"div", "<div>", kHtml},
      {"font", "<font>", kHtml},
      {"table", "<table>", kHtml},
      {"a", "<a href=x>", kHtml},
      {"style", "<style>", kHtml},
      {"title", "<title>", kHtml},
      {"b", "<b>", kHtml},
      {"body", "<body>", kHtml},
      {"br", "<br>", kHtml},
      {"p", "<p>", kHtml},
      {"comment", "<!-- x -->", kHtml},
      {"tag needs a terminating byte", "<html", kText},
      {"tag followed by another letter", "<htmlx>", kText},
      {"tag terminated by slash is not html", "<br/>", kText},
      {"vertical tab is not whitespace", "\x0B<html>", kBinary},

      {"xml", "<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"xml after whitespace", "\n <?xml", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},

      {"utf-16be bom", "\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFE\x41\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"bom shorter than four bytes", "\xFE\xFF", kText},

      {"ico", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"bmp", "BM\x36\x00"s, "image/bmp"},
      {"gif87a", "GIF87a\x01\x00", "image/gif"},
      {"gif89a", "GIF89a\x01\x00", "image/gif"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"jpeg signature alone", "\xFF\xD8\xFF", "image/jpeg"},
      {"two jpeg bytes are not enough", "\xFF\xD8", kText},

      {"au", ".snd\x00\x00\x00\x18"s, "audio/basic"},
      {"aiff", "FORM\x00\x00\x00\x00"s + "AIFF", "audio/aiff"},
      {"mp3 with id3", "ID3\x03\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"avi", "RIFF\x00\x00\x00\x00"s + "AVI LIST", "video/avi"},
      {"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"mp4 major brand",
       "\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00"
       "isomavc1"s,
       "video/mp4"},
      {"mp4 compatible brand",
       "\x00\x00\x00\x18"
       "ftypisom\x00\x00\x02\x00"
       "iso2mp41"s,
       "video/mp4"},
      {"mp4 only in the minor version",
       "\x00\x00\x00\x14"
       "ftypisom"
       "mp4x"
       "avc1"s,
       kBinary},
      {"mp4 box larger than data",
       "\x00\x00\x01\x04"
       "ftypmp42\x00\x00\x00\x00"s,
       kBinary},
      {"mp4 box size not a multiple of four",
       "\x00\x00\x00\x11"
       "ftypmp42\x00\x00\x00\x00\x00"s,
       kBinary},
      {"webm", "\x1A\x45\xDF\xA3\x9F"s, "video/webm"},

      {"embedded opentype", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"truetype", "\x00\x01\x00\x00\x00\x0E"s, "font/ttf"},
      {"opentype", "OTTO\x00\x0A"s, "font/otf"},
      {"font collection", "ttcf\x00\x01"s, "font/collection"},
      {"woff", "wOFF\x00\x01"s, "font/woff"},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},

      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar 1.5", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"wasm",
       "\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
  };
  return all;
}

// Rules the table shows: leading tab, LF, FF, CR and space are skipped, but a vertical tab is not
// and counts as a binary byte. HTML tags match in any case and need a space or '>' after the name.
// ESC counts as text, while NUL or 0x01 make the buffer binary. An MP4 box must fit in the data
// and have a size divisible by four. It must name an mp4 brand as its major or a compatible brand,
// not in the minor version.
TEST(SniffContentType, MatchesTheSignatureTable) {
  for (const SniffCase& c : cases()) {
    // All rows run in one test, so the label identifies which row failed.
    EXPECT_EQ(sniffContentType(c.data), c.type) << c.label;
  }
}

TEST(SniffContentType, LooksAtTheFirst512BytesOnly) {
  // 512 'a' bytes fill the window exactly, so the NUL at index 512 is never seen and the result is
  // text. With 511 bytes, the NUL sits at index 511 inside the window and makes the buffer binary.
  std::string text(512, 'a');
  EXPECT_EQ(sniffContentType(text + "\x00"s), kText);
  EXPECT_EQ(sniffContentType(std::string(511, 'a') + "\x00"s), kBinary);
}

TEST(SniffContentType, FirstMatchingRowWins) {
  // "<?xml" is also plain text; HTML comes before XML; a leading BOM keeps
  // the text rule from seeing the bytes behind it as binary.
  EXPECT_EQ(sniffContentType("<!-- <?xml -->"), kHtml);
  EXPECT_EQ(sniffContentType("\xEF\xBB\xBF\x01"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace lumora
