/*
 * Checks the extension-to-media-type table and the path helper built on it. Lookups ignore case
 * and need the leading dot. Anything unknown gives an empty string, including a bare dot and an
 * over-long extension. Text types carry a UTF-8 charset.
 */
#include "http/mime_types.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(MimeTypes, ByExtension) {
  struct Case {
    const char* extension;
    const char* type;
  } cases[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
      {".gz", "application/gzip"},
      {".tar", "application/x-tar"},
      {".PNG", "image/png"},
      {".Woff2", "font/woff2"},
      {".unknown", ""},
      {"png", ""},
      {".", ""},
      {"", ""},
      {".averyveryverylongextension", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mimeTypeByExtension(c.extension), c.type) << c.extension;
  }
}

// Only the text after the last slash is looked at, and only its final dot counts. So
// "archive.tar.gz" is gzip, the dot in "a.dir" gives README no type, and ".png" on its own still
// counts as a PNG extension.
TEST(MimeTypes, ForPathUsesTheLastSegmentsExtension) {
  EXPECT_EQ(mimeTypeForPath("assets/index-4f3a.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mimeTypeForPath("archive.tar.gz"), "application/gzip");
  EXPECT_EQ(mimeTypeForPath("a.dir/README"), "");
  EXPECT_EQ(mimeTypeForPath(".png"), "image/png");
  EXPECT_EQ(mimeTypeForPath(""), "");
}

}  // namespace
}  // namespace lumora
