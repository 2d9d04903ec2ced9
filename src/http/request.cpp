/*
 * Builds the handler's view of one request. The constructor splits the target into a routing path
 * and a raw query. The accessors parse headers, cookies, query pairs and route parameters from the
 * stored strings on each call, without caching. A request built without a body reader gets a
 * shared empty one, so body() and readBody always have something to read. Header names compare
 * regardless of ASCII case, query keys compare after percent-decoding, and cookie names and route
 * parameters compare exactly.
 */
#include "http/request.h"

namespace lumora {
namespace {

// Every read reports the end of the body at once by returning 0.
class EmptyBody : public BodyReader {
 public:
  Result<size_t> read(char*, size_t) override { return size_t{0}; }
};

// It holds no state, so this one instance serves every Request constructed with a null body.
EmptyBody gEmptyBody;  // stateless

// Gives the value of one hex digit in either case, or -1 for any other character, which makes
// percentDecode keep the escape as written.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only the bytes A to Z are lowered, by adding 32, before each byte is compared; every other byte,
// including non-ASCII, must match exactly.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string percentDecode(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // An escape needs two more bytes after '%', so "%4" at the end or "%zz" is copied unchanged. A
    // decoded byte is appended directly, so "a%2Bb+c" with plusAsSpace gives "a+b c" and the
    // escaped plus stays a plus.
    if (c == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusAsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

Request::Request(std::string method, std::string target, HeaderList headers, BodyReader* body,
                 std::string peerAddr)
    : method_(std::move(method)),
      target_(std::move(target)),
      headers_(std::move(headers)),
      body_(body ? body : &gEmptyBody),
      peerAddr_(std::move(peerAddr)) {
  std::string_view t = target_;
  // Absolute-form targets ("http://host/path") are routed by their path.
  if (t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0) {
    auto slash = t.find('/', t.find("//") + 2);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  // Without a '?', the whole remaining target is the path and rawQuery_ stays empty; anything from
  // a '#' on is then dropped from the query.
  auto q = t.find('?');
  path_ = std::string(t.substr(0, q));
  if (q != std::string_view::npos) rawQuery_ = std::string(t.substr(q + 1));
  auto hash = rawQuery_.find('#');
  if (hash != std::string::npos) rawQuery_.resize(hash);
  // This starts as the socket peer's "ip:port"; it is set here so that a handler always finds an
  // address in ctx.
  ctx.remoteAddr = peerAddr_;
}

// Pairs split on '&', empty pairs are skipped, and the first decoded key that matches wins. For
// "a=1&&b&a=2", query("b") is "" because the key has no '=', query("a") is "1", and query("c") is
// nullopt.
std::optional<std::string> Request::query(std::string_view key) const {
  std::string_view q = rawQuery_;
  while (!q.empty()) {
    auto amp = q.find_first_of("&");
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string k = percentDecode(pair.substr(0, eq), true);
    if (k != key) continue;
    if (eq == std::string_view::npos) return std::string();
    return percentDecode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers_)
    if (asciiEqualFold(k, name)) return std::string_view(v);
  return std::nullopt;
}

std::vector<std::string_view> Request::headerValues(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : headers_)
    if (asciiEqualFold(k, name)) out.emplace_back(v);
  return out;
}

// Every Cookie header is searched in order. Each is split on ';', and each piece is trimmed of
// spaces and tabs and compared by exact name. For `x=1; sid="ab"`, cookie("sid") returns "ab" with
// the surrounding quotes removed.
std::optional<std::string> Request::cookie(std::string_view name) const {
  for (std::string_view line : headerValues("Cookie")) {
    while (!line.empty()) {
      auto semi = line.find(';');
      std::string_view part = line.substr(0, semi);
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
      while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view value = part.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

// The returned view points into params_ and is valid only until setParams replaces them.
std::string_view Request::param(std::string_view name) const {
  for (const auto& [k, v] : params_)
    if (k == name) return v;
  return {};
}

// Reads in 16 KiB chunks until the reader returns 0, and passes reader errors through. The size
// check runs before each append, so a body of exactly limit bytes succeeds and one more byte
// fails.
Result<std::string> Request::readBody(size_t limit) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = body_->read(buf, sizeof buf);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    if (out.size() + *n > limit) return fail("http: request body too large");
    out.append(buf, *n);
  }
}

}  // namespace lumora
