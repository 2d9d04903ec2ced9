/*
 * Looks up the content type for a file extension in a fixed, sorted table by binary search,
 * ignoring ASCII letter case. mimeTypeForPath finds the extension in a path and passes it to the
 * same lookup. Results are views of string literals, so they stay valid for the whole program, and
 * an empty view means no match.
 */
#include "http/mime_types.h"

#include <algorithm>
#include <array>

namespace lumora {
namespace {

struct Entry {
  std::string_view extension;  // lower case, with the dot
  std::string_view type;
};

// Sorted by extension for binary search.
constexpr std::array kTypes{
    Entry{".avif", "image/avif"},
    Entry{".bmp", "image/bmp"},
    Entry{".css", "text/css; charset=utf-8"},
    Entry{".csv", "text/csv; charset=utf-8"},
    Entry{".gif", "image/gif"},
    Entry{".gz", "application/gzip"},
    Entry{".htm", "text/html; charset=utf-8"},
    Entry{".html", "text/html; charset=utf-8"},
    Entry{".ico", "image/x-icon"},
    Entry{".jpeg", "image/jpeg"},
    Entry{".jpg", "image/jpeg"},
    Entry{".js", "text/javascript; charset=utf-8"},
    Entry{".json", "application/json"},
    Entry{".map", "application/json"},
    Entry{".mjs", "text/javascript; charset=utf-8"},
    Entry{".mp4", "video/mp4"},
    Entry{".otf", "font/otf"},
    Entry{".pdf", "application/pdf"},
    Entry{".png", "image/png"},
    Entry{".svg", "image/svg+xml"},
    Entry{".tar", "application/x-tar"},
    Entry{".ttf", "font/ttf"},
    Entry{".txt", "text/plain; charset=utf-8"},
    Entry{".wasm", "application/wasm"},
    Entry{".webmanifest", "application/manifest+json"},
    Entry{".webp", "image/webp"},
    Entry{".woff", "font/woff"},
    Entry{".woff2", "font/woff2"},
    Entry{".xml", "text/xml; charset=utf-8"},
    Entry{".zip", "application/zip"},
};

// Checked at compile time, so an entry added out of order breaks the build instead of making
// lower_bound miss.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end(), [](const Entry& a, const Entry& b) {
  return a.extension < b.extension;
}));

constexpr size_t kLongestExtension = 16;

}  // namespace

std::string_view mimeTypeByExtension(std::string_view extension) {
  // Also bounds the copy into the fixed lower buffer. The 16-character limit covers the longest
  // entry, .webmanifest at 12, and a lone '.' is rejected.
  if (extension.size() < 2 || extension.size() > kLongestExtension || extension[0] != '.') {
    return {};
  }
  char lower[kLongestExtension];
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = extension[i];
    // Only ASCII A to Z are lowered: .PNG becomes .png and finds image/png.
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view key(lower, extension.size());
  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), key,
                             [](const Entry& e, std::string_view k) { return e.extension < k; });
  if (it == kTypes.end() || it->extension != key) return {};
  return it->type;
}

std::string_view mimeTypeForPath(std::string_view path) {
  size_t slash = path.find_last_of('/');
  // Taking the last segment first keeps a dot in a directory name from counting. dir.d/file has no
  // extension, a/b.tar.gz yields .gz and application/gzip, and "file." yields "." alone, which the
  // length check rejects.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return mimeTypeByExtension(name.substr(dot));
}

}  // namespace lumora
