/*
 * Answers a request with StaticContent held in memory or as an open file. serveContent settles the
 * content type, checks the conditional request headers against the ETag already set on the
 * response and against the modification time, and then sends a 304, 412 or 416, a full 200, a
 * single-range 206 or a multipart 206. openStaticFile builds the file-backed form from a path.
 * File content goes to Response::writeFile by offset and length, and in-memory content goes out as
 * substrings of bytes.
 */
#include "http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "http/byte_range.h"
#include "http/conditional.h"
#include "http/http_date.h"
#include "http/mime_types.h"
#include "http/sniff.h"

namespace lumora {
namespace {

// pread from offset 0 leaves the descriptor's own offset untouched; a read error or an empty file
// gives an empty head, which sniffs as text/plain.
std::string headOf(const StaticContent& c) {
  if (!c.file) return std::string(c.bytes.substr(0, kSniffWindow));
  std::string buf(static_cast<size_t>(std::min<int64_t>(c.size, kSniffWindow)), '\0');
  ssize_t n = ::pread(c.file->fd(), buf.data(), buf.size(), 0);
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

void writeRange(Response& res, const StaticContent& c, int64_t start, int64_t length) {
  if (c.file) {
    res.writeFile(c.file, static_cast<uint64_t>(start), static_cast<uint64_t>(length));
  } else {
    res.write(c.bytes.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
  }
}

void rangeError(Response& res, std::string_view text) {
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.writeHeader(416);
  res.write(std::string(text) + "\n");
}

}  // namespace

void serveContent(Request& req, Response& res, const StaticContent& c) {
  // A type set by the caller is kept; otherwise the name's extension decides, and sniffing is used
  // only when mimeTypeForPath returns empty.
  if (!res.header("Content-Type")) {
    std::string type(mimeTypeForPath(c.name));
    if (type.empty()) type = sniffContentType(headOf(c));
    res.setHeader("Content-Type", type);
  }
  // A time of zero or less counts as unknown, both here and for the validators below.
  if (c.modTime && *c.modTime > 0) res.setHeader("Last-Modified", formatHttpDate(*c.modTime));

  std::optional<std::string> etag;
  if (auto e = res.header("Etag")) etag = std::string(*e);
  ConditionalHeaders ch{req.header("If-Match"), req.header("If-Unmodified-Since"),
                        req.header("If-None-Match"), req.header("If-Modified-Since"),
                        req.header("If-Range")};
  Validators v;
  if (etag) v.etag = *etag;
  if (c.modTime && *c.modTime > 0) v.lastModified = *c.modTime;
  // Only GET and HEAD are treated as safe methods when the conditionals are evaluated.
  bool safe = req.method() == "GET" || req.method() == "HEAD";
  ConditionalDecision d = evaluateConditionals(ch, v, safe);
  // A 304 has no body, so the entity headers are dropped; Last-Modified is removed only when an
  // ETag is present.
  if (d.outcome == ConditionalOutcome::NotModified304) {
    res.delHeader("Content-Type");
    res.delHeader("Content-Length");
    res.delHeader("Content-Encoding");
    if (etag) res.delHeader("Last-Modified");
    res.writeHeader(304);
    return;
  }
  if (d.outcome == ConditionalOutcome::PreconditionFailed412) {
    res.writeHeader(412);
    return;
  }

  res.setHeader("Accept-Ranges", "bytes");
  std::optional<std::string_view> rangeHeader;
  // When the decision forbids ranges, the Range header is not passed on, so planRanges sees no
  // range at all.
  if (d.rangeAllowed) rangeHeader = req.header("Range");
  RangePlan plan = planRanges(rangeHeader, c.size);
  switch (plan.status) {
    case RangeStatus::Invalid:
      return rangeError(res, "invalid range");
    case RangeStatus::Unsatisfiable:
      // The 416 for a range that misses the content carries a Content-Range naming the full size.
      res.setHeader("Content-Range", unsatisfiedContentRange(c.size));
      return rangeError(res, "invalid range: failed to overlap");
    case RangeStatus::Full:
      res.writeHeader(200);
      writeRange(res, c, 0, c.size);
      return;
    case RangeStatus::Partial:
      break;
  }
  if (plan.ranges.size() == 1) {
    const ByteRange& r = plan.ranges.front();
    res.setHeader("Content-Range", contentRange(r, c.size));
    res.writeHeader(206);
    writeRange(res, c, r.start, r.length);
    return;
  }
  // The type settled above goes to ByteRangesBody, and body.contentType() replaces it on the
  // response with a fresh random boundary.
  std::string type(res.header("Content-Type").value_or(""));
  ByteRangesBody body(plan.ranges, c.size, type, randomBoundary());
  res.setHeader("Content-Type", body.contentType());
  res.writeHeader(206);
  for (size_t i = 0; i < body.ranges().size(); ++i) {
    res.write(body.partHeader(i));
    writeRange(res, c, body.ranges()[i].start, body.ranges()[i].length);
  }
  res.write(body.closing());
}

// From here the descriptor is held by handle, which the failure returns below discard.
Result<StaticContent> openStaticFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + ": " + std::strerror(errno));
  auto handle = std::make_shared<FileHandle>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("stat " + path + ": " + std::strerror(errno));
  // Directories and other non-regular files are refused. Size and modTime come from fstat on the
  // open descriptor, so they describe the opened file even if the path is replaced later.
  if (!S_ISREG(st.st_mode)) return fail("open " + path + ": not a regular file");
  StaticContent c;
  c.name = path;
  c.file = std::move(handle);
  c.size = st.st_size;
  c.modTime = st.st_mtime;
  return c;
}

}  // namespace lumora
