/*
 * Serves the embedded web client. handleStaticFallback percent-decodes the request path and
 * answers 400 when any segment is "..". A path ending in /index.html goes to serveIndex, which
 * redirects it to its folder. Otherwise a matching embedded file is sent with cache headers chosen
 * by isHashedAsset, and any other path gets index.html.
 */
#include <algorithm>

#include "api/server.h"
#include "api/web_files.h"
#include "http/static_files.h"

namespace lumora {

bool isHashedAsset(std::string_view path) {
  // Only files under the "assets/" prefix can count as hashed, so index.html and other top-level
  // files keep the short cache.
  if (path.size() < 7 || path.substr(0, 7) != "assets/") return false;
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, as in "assets/v1.2/app", so the file has
  // no extension; the prefix guarantees a slash is found.
  if (dot == std::string_view::npos || dot < slash) return false;
  std::string ext(path.substr(dot));
  // The extension is lowered before the comparison, so "assets/app.JS" matches ".js".
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view e :
       {".js", ".css", ".png", ".jpg", ".jpeg", ".svg", ".webp", ".ico", ".woff", ".woff2", ".ttf"})
    if (ext == e) return true;
  return false;
}

namespace {

bool containsDotDot(std::string_view path) {
  // Fast path: with no ".." anywhere, no segment can be "..".
  if (path.find("..") == std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    auto sep = path.find_first_of("/\\", start);
    // When sep is npos, sep - start wraps around, but substr clamps to the end, so the last
    // segment is tested too. "a/../b" fails on its second segment, while "a..b" passes because no
    // whole segment equals "..".
    if (path.substr(start, sep - start) == "..") return true;
    if (sep == std::string_view::npos) return false;
    start = sep + 1;
  }
}

bool endsWithIndexHtml(std::string_view path) {
  constexpr std::string_view kIndex = "/index.html";
  return path.size() >= kIndex.size() && path.substr(path.size() - kIndex.size()) == kIndex;
}

void serveEmbedded(Request& req, Response& res, const EmbeddedFile& f) {
  StaticContent c;
  c.name = std::string(f.name);
  c.bytes = f.data;
  c.size = static_cast<int64_t>(f.data.size());
  serveContent(req, res, c);
}

}  // namespace

void Server::handleStaticFallback(Request& req, Response& res) {
  // Decoding comes first so that an encoded "%2e%2e" segment is caught by the ".." test.
  std::string path = percentDecode(req.path(), false);
  if (containsDotDot(path)) {
    res.setHeader("Content-Type", "text/plain; charset=utf-8");
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.writeHeader(400);
    res.write("invalid URL path\n");
    return;
  }
  // Any .../index.html is redirected to its folder by serveIndex.
  if (endsWithIndexHtml(req.path())) return serveIndex(req, res);
  std::string_view name = path;
  // Embedded names carry no leading slash, so "/assets/x.js" is looked up as "assets/x.js".
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (!name.empty()) {
    if (const EmbeddedFile* f = findEmbedded(webFiles(), name)) {
      res.setHeader("Cache-Control", isHashedAsset(name) ? "public, max-age=31536000, immutable"
                                                         : "public, max-age=300");
      serveEmbedded(req, res, *f);
      return;
    }
  }
  // Unknown paths such as "/albums/3" get index.html, so client-side routes load the app.
  serveIndex(req, res);
}

void Server::serveIndex(Request& req, Response& res) {
  // A request for .../index.html is sent to its folder, whatever file was chosen.
  if (endsWithIndexHtml(req.path())) {
    // A relative "./" sends "/app/index.html?x=1" to "/app/?x=1".
    std::string location = "./";
    if (!req.rawQuery().empty()) location += "?" + req.rawQuery();
    res.setHeader("Location", location);
    res.writeHeader(301);
    return;
  }
  // These headers are set before the lookup, so the 404 with an empty body carries them too.
  res.setHeader("Cache-Control", "no-store");
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  const EmbeddedFile* index = findEmbedded(webFiles(), "index.html");
  if (!index) {
    res.writeHeader(404);
    return;
  }
  serveEmbedded(req, res, *index);
}

}  // namespace lumora
