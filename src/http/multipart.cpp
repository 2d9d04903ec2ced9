/*
 * Reads a multipart/form-data body part by part from a BodyReader through one fixed buffer, whose
 * unread bytes lie in [begin_, end_). nextPart moves on from the preamble, or past what is left of
 * the current part, to the next boundary line, reads it and the part's headers, and returns the
 * part, or nothing after the closing boundary. readPart then hands out the part's content up to
 * the next delimiter. scan decides how many bytes at begin_ are surely content (safe_) and when a
 * delimiter starts there, and fill compacts and refills the buffer. failWith stores any error, and
 * each later nextPart or readPart call returns it again.
 */
#include "http/multipart.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lumora {
namespace {

constexpr size_t kMinBufferSize = 64 * 1024;
// Shared text, so skipPreamble can tell a body that simply ran out from other failures by
// comparing the error text.
constexpr const char* kUnexpectedEnd = "unexpected end of multipart body";

bool isTSpecial(char c) {
  // The c != '\0' test matters because strchr also finds the string's terminating NUL, which would
  // make '\0' count as special.
  return c != '\0' && std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr;
}

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  // Printable ASCII other than space and the specials, so letters, digits and marks such as ! # *
  // - . _ ~ qualify, and a key like filename* is one token.
  return u > 32 && u < 127 && !isTSpecial(c);
}

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool equalsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

std::string_view trimLeftWs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view trimWs(std::string_view s) {
  s = trimLeftWs(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes the longest run of token characters from the front of s and advances s past it; when the
// result is empty, s is unchanged.
std::string_view consumeToken(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && isTokenChar(s[i])) ++i;
  std::string_view t = s.substr(0, i);
  s.remove_prefix(i);
  return t;
}

// A token or a quoted-string. Inside quotes a backslash escapes only a
// special character; before anything else it is kept, since some browsers
// send Windows paths with bare backslashes.
std::optional<std::string> consumeValue(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    std::string_view t = consumeToken(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    // Only an escaped special is unescaped: a backslash before a quote gives the quote alone, and
    // two backslashes give one, while in C:\dir\a.txt the backslashes stay because d and a are not
    // special.
    if (c == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) {
      out.push_back(s[++i]);
      continue;
    }
    // A raw line break inside quotes makes the value invalid.
    if (c == '\r' || c == '\n') return std::nullopt;
    out.push_back(c);
  }
  // No closing quote: the value is invalid, and s is left as it was, since the quoted path
  // advances s only on success.
  return std::nullopt;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An RFC 5987 ext-value: charset'language'percent-encoded-bytes.
std::optional<std::string> decodeExtValue(std::string_view v) {
  // The charset is the text before the first quote and must be utf-8 or us-ascii in any case; the
  // language between the quotes is ignored. UTF-8''a%20b decodes to "a b", while a % without two
  // hex digits after it, as at the end of ab%4, makes the whole value invalid.
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = lowered(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  std::string out;
  for (size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] != '%') {
      out.push_back(v[i]);
      continue;
    }
    if (i + 2 >= v.size()) return std::nullopt;
    int hi = hexValue(v[i + 1]);
    int lo = hexValue(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

struct MediaType {
  std::string type;                                         // lower case
  std::vector<std::pair<std::string, std::string>> params;  // keys lower case

  // Linear search by exact key; stored keys are lower case, so callers pass lower-case keys.
  const std::string* param(std::string_view key) const {
    for (const auto& [k, v] : params) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

// "type[/subtype] *( ; key=value )"; a trailing ";" is allowed, a repeated
// key is not. A "key*" ext-value replaces the plain "key".
std::optional<MediaType> parseMediaType(std::string_view v) {
  MediaType mt;
  size_t semi = v.find(';');
  std::string_view base = trimWs(v.substr(0, semi));
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : v.substr(semi);
  std::string_view t = base;
  // The base must be a token, optionally followed by '/' and a second token with nothing after it:
  // text/html passes, and text/, text/html/x and anything with white space inside fail.
  if (consumeToken(t).empty()) return std::nullopt;
  if (!t.empty()) {
    if (t.front() != '/') return std::nullopt;
    t.remove_prefix(1);
    if (consumeToken(t).empty() || !t.empty()) return std::nullopt;
  }
  // Stored lower case, so multipart/Form-Data compares equal to multipart/form-data.
  mt.type = lowered(base);

  std::vector<std::pair<std::string, std::string>> extended;
  for (;;) {
    rest = trimLeftWs(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return std::nullopt;
    rest = trimLeftWs(rest.substr(1));
    // A ';' at the very end, white space aside, ends the list without another parameter.
    if (rest.empty()) break;
    std::string key = lowered(consumeToken(rest));
    if (key.empty()) return std::nullopt;
    rest = trimLeftWs(rest);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest = trimLeftWs(rest.substr(1));
    std::optional<std::string> value = consumeValue(rest);
    if (!value) return std::nullopt;
    // A repeated key makes the whole header invalid. key and key* are different keys, so a plain
    // filename and filename* may both appear.
    if (mt.param(key) != nullptr) return std::nullopt;
    mt.params.emplace_back(std::move(key), std::move(*value));
  }
  // Second pass: each key of two or more characters ending in '*' whose value decodes adds that
  // value under the name without the star, so filename*=UTF-8''a%20b gives filename = "a b". A
  // value that fails to decode is skipped, and its starred key stays as received.
  for (auto& [key, value] : mt.params) {
    if (key.size() < 2 || key.back() != '*') continue;
    std::optional<std::string> decoded = decodeExtValue(value);
    if (!decoded) continue;
    extended.emplace_back(key.substr(0, key.size() - 1), std::move(*decoded));
  }
  for (auto& entry : extended) {
    auto it = std::find_if(mt.params.begin(), mt.params.end(),
                           [&entry](const auto& p) { return p.first == entry.first; });
    // The decoded value replaces a plain one already present; otherwise it is appended.
    if (it != mt.params.end()) {
      it->second = std::move(entry.second);
    } else {
      mt.params.push_back(std::move(entry));
    }
  }
  return mt;
}

// What follows "--boundary" decides whether it is a boundary line: white
// space or a line break, or "--" for the closing one. Right at the end of the
// body it counts as one, so that the missing line end is reported.
bool isBoundaryTail(std::string_view after, bool eof) {
  // With boundary ab, --ab followed by a space, tab, CR or LF, or by --, is a boundary, but --abc
  // is content, and a single '-' after it is not enough for the closing form.
  if (after.empty()) return eof;
  char c = after.front();
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;
  return after.substr(0, 2) == "--";
}

}  // namespace

Result<std::string> boundaryFromContentType(std::string_view contentType) {
  std::optional<MediaType> mt = parseMediaType(contentType);
  // The type is compared after lowering; parameters other than boundary are ignored.
  if (!mt || mt->type != "multipart/form-data") return fail("not multipart/form-data");
  const std::string* boundary = mt->param("boundary");
  if (boundary == nullptr) return fail("no multipart boundary");
  if (boundary->empty() || boundary->size() > kMaxBoundaryLength) {
    return fail("invalid multipart boundary");
  }
  return *boundary;
}

MultipartReader::MultipartReader(BodyReader& body, std::string boundary, MultipartLimits limits)
    : body_(body), dashBoundary_("--" + boundary), limits_(limits) {
  // Big enough for a whole header section plus two delimiters and some slack, so nextLine always
  // reaches its own length limit before fill finds the buffer full. With maxHeaderBytes 100000 and
  // a 70-character boundary this is 100000 + 2 × 72 + 64 = 100208 bytes; for smaller limits it
  // stays at 64 KiB.
  buf_.resize(std::max(kMinBufferSize, limits_.maxHeaderBytes + 2 * dashBoundary_.size() + 64));
  if (boundary.empty()) {
    // An empty boundary puts the reader straight into Failed, so every call reports this error.
    state_ = State::Failed;
    error_ = Error("empty multipart boundary");
  }
}

Failure MultipartReader::failWith(Error e) {
  // Failure sticks: later nextPart and readPart calls return this same error without touching the
  // body.
  state_ = State::Failed;
  error_ = e;
  return fail(std::move(e));
}

Status MultipartReader::fill() {
  // Unread bytes move to the front so the rest of the buffer is free for the read; views taken
  // into the buffer earlier no longer point at the same bytes afterward.
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, available());
    end_ -= begin_;
    begin_ = 0;
  }
  // Callers ask for more only while the buffer has room.
  if (end_ == buf_.size()) return fail("multipart buffer full");
  auto got = body_.read(buf_.data() + end_, buf_.size() - end_);
  if (!got) return fail(got.error());
  // A read of 0 bytes marks the end of the body; from then on callers check eof_ instead of
  // reading again.
  if (*got == 0) {
    eof_ = true;
  } else {
    end_ += *got;
  }
  return ok();
}

Status MultipartReader::ensure(size_t n) {
  // May succeed with fewer than n bytes once the body has ended, so callers must check the actual
  // view size.
  while (available() < n && !eof_) {
    if (auto s = fill(); !s) return s;
  }
  return ok();
}

// Finds out what starts at begin_: content (safe_ bytes of it, the rest may
// still be the start of a delimiter) or a boundary `delimiter`.
Result<MultipartReader::Scan> MultipartReader::scan(std::string_view delimiter) {
  for (;;) {
    std::string_view v = view();
    size_t pos = v.find(delimiter);
    // Bytes before a delimiter that has been found are all content.
    if (pos != std::string_view::npos && pos > 0) {
      safe_ = pos;
      return Scan::Content;
    }
    if (pos == 0) {
      // Two bytes after the delimiter are needed to tell a boundary line from longer text, unless
      // the body has already ended.
      if (v.size() < delimiter.size() + 2 && !eof_) {
        if (auto s = fill(); !s) return fail(s.error());
        continue;
      }
      if (isBoundaryTail(v.substr(delimiter.size()), eof_)) return Scan::Delimiter;
      // Looks like a delimiter but is not one: a single byte of content, and
      // the search resumes after it.
      safe_ = 1;
      return Scan::Content;
    }
    // No delimiter in the view: hold back the longest tail that could be the delimiter's start.
    // With delimiter CR LF --ab and a view ending in x CR LF -, the last 3 bytes are kept and
    // everything before them is content.
    size_t keep = 0;
    for (size_t k = std::min(v.size(), delimiter.size() - 1); k > 0; --k) {
      if (v.substr(v.size() - k) == delimiter.substr(0, k)) {
        keep = k;
        break;
      }
    }
    if (v.size() > keep) {
      safe_ = v.size() - keep;
      return Scan::Content;
    }
    // Only part of a delimiter is left: at the end of the body that is an unexpected end;
    // otherwise read more and search again.
    if (eof_) return fail(kUnexpectedEnd);
    if (auto s = fill(); !s) return fail(s.error());
  }
}

// Like scan, but an empty part may also end in "--boundary" without the line
// break before it, as when a part without headers directly follows the
// boundary line.
Result<MultipartReader::Scan> MultipartReader::scanPart() {
  // Done only at a part's first scan. delimiter_ begins with the line break, so a boundary at the
  // very start of the content would otherwise be missed.
  if (partStart_) {
    partStart_ = false;
    if (auto s = ensure(dashBoundary_.size() + 2); !s) return fail(s.error());
    std::string_view v = view();
    if (v.substr(0, dashBoundary_.size()) == dashBoundary_ &&
        isBoundaryTail(v.substr(dashBoundary_.size()), eof_)) {
      // Tells nextPart that begin_ is already at --boundary, so no line break is skipped before
      // it.
      bareDelimiter_ = true;
      return Scan::Delimiter;
    }
  }
  return scan(delimiter_);
}

// Leaves begin_ at the first "--boundary", which opens the body or follows a
// line break.
Status MultipartReader::skipPreamble() {
  if (auto s = ensure(dashBoundary_.size() + 2); !s) return s;
  std::string_view v = view();
  // A body that opens directly with the boundary has no preamble to skip.
  if (v.substr(0, dashBoundary_.size()) == dashBoundary_ &&
      isBoundaryTail(v.substr(dashBoundary_.size()), eof_)) {
    return ok();
  }
  // Searching for LF plus --boundary finds boundaries that follow both CR LF and LF line ends in
  // the preamble.
  std::string lineDelimiter = "\n" + dashBoundary_;
  for (;;) {
    // Each round drops the bytes scan declared content, so the preamble is never held in the
    // buffer as a whole.
    begin_ += safe_;
    safe_ = 0;
    auto r = scan(lineDelimiter);
    if (!r) {
      // Running out of body here means no boundary was ever found, and it is reported that way.
      return fail(r.error().text() == kUnexpectedEnd ? Error("no multipart boundary found")
                                                     : r.error());
    }
    if (*r == Scan::Delimiter) {
      // Steps over the LF so that begin_ sits at the dashes.
      begin_ += 1;
      return ok();
    }
  }
}

Result<std::string_view> MultipartReader::nextLine(size_t maxLength, const char* tooLong) {
  size_t searched = 0;
  for (;;) {
    std::string_view v = view();
    size_t nl = v.find('\n', searched);
    if (nl != std::string_view::npos) {
      // The returned line includes its LF and must fit in maxLength: with maxLength 5, abc CR LF
      // fits and abcd CR LF does not. The view points into buf_ and a later fill can move its
      // bytes, so callers copy what they keep.
      if (nl + 1 > maxLength) return fail(tooLong);
      begin_ += nl + 1;
      return v.substr(0, nl + 1);
    }
    // Bytes already searched are skipped after fill; the offset still holds because fill keeps the
    // unread bytes in order from begin_.
    searched = v.size();
    if (v.size() >= maxLength) return fail(tooLong);
    if (eof_) return fail(kUnexpectedEnd);
    if (auto s = fill(); !s) return fail(s.error());
  }
}

// After "--boundary": true when a part follows, false for the closing boundary.
Result<bool> MultipartReader::readBoundaryLine() {
  if (auto s = ensure(2); !s) return fail(s.error());
  // -- right after the boundary marks the closing boundary; whatever follows it is never read.
  if (view().substr(0, 2) == "--") return false;
  auto line = nextLine(limits_.maxHeaderBytes, "multipart boundary line too long");
  if (!line) return fail(line.error());
  // White space before the line end is dropped, so --ab followed by spaces and CR LF is still a
  // boundary line.
  std::string_view ending = trimLeftWs(*line);
  if (delimiter_.empty()) {
    // The first boundary line sets the line break the body uses.
    if (ending != "\r\n" && ending != "\n") return fail("malformed multipart boundary line");
    // With CR LF this gives CR LF --ab. nextPart uses the length of the part before --boundary (2
    // here, 1 for LF) to step over it.
    delimiter_ = std::string(ending) + dashBoundary_;
  } else if (ending !=
             std::string_view(delimiter_).substr(0, delimiter_.size() - dashBoundary_.size())) {
    return fail("malformed multipart boundary line");
  }
  return true;
}

Result<MultipartPart> MultipartReader::readPartHeaders() {
  enum class Last { None, Disposition, Type, Other };
  // One budget for the whole header section: each line, line end included, is charged against it,
  // and nextLine never returns more than what remains, so the subtraction cannot wrap.
  size_t budget = limits_.maxHeaderBytes;
  std::optional<std::string> disposition;
  std::optional<std::string> type;
  Last last = Last::None;
  for (;;) {
    auto line = nextLine(budget, "multipart part header section too large");
    if (!line) return fail(line.error());
    budget -= line->size();
    std::string_view l = line->substr(0, line->size() - 1);
    // Both CR LF and bare LF endings are accepted; an empty line ends the headers.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty()) break;
    // Continuations are joined with one space only to Content-Disposition and Content-Type, those
    // of other headers are dropped, and one that comes before any header is an error.
    if (l.front() == ' ' || l.front() == '\t') {
      // A folded continuation of the previous header.
      if (last == Last::None) return fail("malformed multipart part header");
      // last is Disposition or Type only after that optional was filled, so the dereference is
      // valid.
      std::string* target = last == Last::Disposition ? &*disposition
                            : last == Last::Type      ? &*type
                                                      : nullptr;
      if (target != nullptr) target->append(" ").append(trimWs(l));
      continue;
    }
    size_t colon = l.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return fail("malformed multipart part header");
    }
    std::string_view key = l.substr(0, colon);
    if (!std::all_of(key.begin(), key.end(), isTokenChar)) {
      return fail("malformed multipart part header");
    }
    std::string_view value = trimWs(l.substr(colon + 1));
    last = Last::Other;
    // Only the first Content-Disposition and the first Content-Type are kept; a repeat is handled
    // like any other header, its continuation lines included.
    if (equalsFolded(key, "Content-Disposition") && !disposition) {
      disposition.emplace(value);
      last = Last::Disposition;
    } else if (equalsFolded(key, "Content-Type") && !type) {
      type.emplace(value);
      last = Last::Type;
    }
  }

  MultipartPart part;
  if (type) part.contentType = std::move(*type);
  if (disposition) {
    // A disposition that fails to parse sets neither name nor fileName. name is taken only for
    // form-data, filename for any disposition type.
    if (std::optional<MediaType> mt = parseMediaType(*disposition)) {
      if (mt->type == "form-data") {
        if (const std::string* name = mt->param("name")) part.name = *name;
      }
      if (const std::string* fileName = mt->param("filename")) part.fileName = *fileName;
    }
  }
  return part;
}

Result<std::optional<MultipartPart>> MultipartReader::nextPart() {
  if (state_ == State::Failed) return fail(error_);
  // After the closing boundary, every call reports that no parts remain.
  if (state_ == State::Done) return std::optional<MultipartPart>();
  if (state_ == State::InPart) {
    // Content the caller did not read is skipped up to the delimiter, so a part may be left
    // half-read.
    for (;;) {
      begin_ += safe_;
      safe_ = 0;
      auto r = scanPart();
      if (!r) return failWith(r.error());
      if (*r == Scan::Delimiter) break;
    }
    state_ = State::AtDelimiter;
  }
  if (state_ == State::Preamble) {
    if (auto s = skipPreamble(); !s) return failWith(s.error());
  } else if (!bareDelimiter_) {
    // Steps over the line break before --boundary, whose length the first boundary line fixed.
    begin_ += delimiter_.size() - dashBoundary_.size();
  }
  bareDelimiter_ = false;
  begin_ += dashBoundary_.size();

  auto more = readBoundaryLine();
  if (!more) return failWith(more.error());
  if (!*more) {
    state_ = State::Done;
    return std::optional<MultipartPart>();
  }
  // parts_ rises before the check, so with maxParts 3 the fourth part fails.
  if (++parts_ > limits_.maxParts) return failWith(Error("too many parts in multipart body"));
  auto part = readPartHeaders();
  if (!part) return failWith(part.error());
  state_ = State::InPart;
  safe_ = 0;
  // Makes the new part's first scan also look for a bare --boundary.
  partStart_ = true;
  return std::optional<MultipartPart>(std::move(*part));
}

Result<size_t> MultipartReader::readPart(char* buf, size_t n) {
  if (state_ == State::Failed) return fail(error_);
  // Returns 0 at the end of a part, when n is 0, and when no part is open, so callers loop with n
  // > 0 until 0 and then call nextPart.
  if (state_ != State::InPart || n == 0) return size_t{0};
  if (safe_ == 0) {
    auto r = scanPart();
    if (!r) return failWith(r.error());
    // The delimiter stays in place for nextPart to consume.
    if (*r == Scan::Delimiter) {
      state_ = State::AtDelimiter;
      return size_t{0};
    }
  }
  // May return fewer than n bytes even when more content follows; only safe bytes are handed out,
  // so no piece of a delimiter reaches the caller.
  size_t k = std::min(n, safe_);
  std::memcpy(buf, buf_.data() + begin_, k);
  begin_ += k;
  safe_ -= k;
  return k;
}

}  // namespace lumora
