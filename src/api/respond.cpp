/*
 * Shared answer writers and input parsers for the handlers. JSON replies go through writeJSONText
 * and error bodies through writeError. The id, query and limit parsers all rest on parseInt64, so
 * its strict rules on sign, digits and range hold for each of them.
 */
#include "api/respond.h"

#include <charconv>

namespace lumora {

void writeJSONText(Response& res, int status, std::string_view json) {
  res.setHeader("Content-Type", "application/json");
  res.setHeader("Cache-Control", "no-store");
  res.writeHeader(status);
  std::string body;
  body.reserve(json.size() + 1);
  body.append(json).push_back('\n');
  res.write(body);
}

void writeError(Response& res, int status, std::string_view message) {
  JsonMap m;
  m.set("error", std::string(message));
  writeJSON(res, status, m);
}

std::optional<int64_t> parseInt64(std::string_view text) {
  bool negative = false;
  // At most one leading sign: "+-5" fails the digit check.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse as unsigned so that -9223372036854775808 fits.
  uint64_t magnitude = 0;
  // Only digits reach from_chars. A magnitude past 64 bits, such as 18446744073709551616, sets an
  // error and gives nothing.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<int64_t> parseIDParam(Response& res, const Request& req, std::string_view message,
                                    std::string_view param) {
  auto id = parseInt64(req.param(param));
  // "-3" parses but still answers 400, as does "0".
  if (!id || *id <= 0) {
    writeError(res, 400, message);
    return std::nullopt;
  }
  return id;
}

std::optional<int64_t> parsePhotoID(Response& res, const Request& req) {
  return parseIDParam(res, req, "invalid photo id");
}

std::optional<int64_t> parseAlbumID(Response& res, const Request& req) {
  return parseIDParam(res, req, "invalid album id");
}

int64_t parseIntQuery(const Request& req, std::string_view key, int64_t fallback) {
  auto v = req.query(key);
  if (!v || v->empty()) return fallback;
  return parseInt64(*v).value_or(fallback);
}

int64_t parseLimit(std::string_view text, int64_t def, int64_t max) {
  if (text.empty()) return def;
  auto v = parseInt64(text);
  // "0" and "abc" give def; "1000" with max 500 gives 500.
  if (!v || *v <= 0) return def;
  return *v > max ? max : *v;
}

}  // namespace lumora
