/*
 * Computes the CORS response headers for one request from fixed lists of allowed origins, methods
 * and request headers. applyCors sends OPTIONS requests that carry Access-Control-Request-Method
 * to preflight and every other request down the simple path. Both paths always add Vary headers so
 * caches keep responses apart per origin, and add the Access-Control-Allow-* headers only when
 * every check passes. A refused request still gets its Vary headers but no grant.
 */
#include "http/middleware/cors.h"

#include <algorithm>
#include <array>

namespace lumora {
namespace {

constexpr std::array<std::string_view, 2> kAllowedOrigins = {"http://localhost:5173",
                                                             "http://127.0.0.1:5173"};
constexpr std::array<std::string_view, 6> kAllowedMethods = {"GET",   "POST",   "PUT",
                                                             "PATCH", "DELETE", "OPTIONS"};
constexpr std::array<std::string_view, 4> kAllowedHeaders = {"Accept", "Authorization",
                                                             "Content-Type", "Origin"};
constexpr std::string_view kMaxAgeSeconds = "300";

char asciiLower(char c) {
  // Adding 32 maps ASCII upper case to lower; bytes outside A-Z, including non-ASCII, pass
  // through.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), asciiUpper);
  return out;
}

bool originAllowed(std::string_view origin) {
  // Every allowed origin is lower-case, so a case-blind match is a match after lower-casing.
  return std::any_of(kAllowedOrigins.begin(), kAllowedOrigins.end(),
                     [&](std::string_view o) { return equalsIgnoreCase(origin, o); });
}

bool methodAllowed(std::string_view method) {
  // Upper-cased first, so "get" is allowed and answered as GET.
  const std::string m = upper(method);
  return std::find(kAllowedMethods.begin(), kAllowedMethods.end(), m) != kAllowedMethods.end();
}

// The requested header names in their canonical spelling, or nullopt when one is not allowed.
// Names are separated by commas and white space.
std::optional<std::vector<std::string_view>> allowedRequestHeaders(std::string_view list) {
  std::vector<std::string_view> names;
  size_t i = 0;
  while (i < list.size()) {
    // Runs of commas, spaces and tabs are skipped, so "Accept,, content-type" yields two names and
    // an empty list yields none.
    const size_t start = list.find_first_not_of(", \t", i);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(list.find_first_of(", \t", start), list.size());
    const std::string_view name = list.substr(start, end - start);
    auto it = std::find_if(kAllowedHeaders.begin(), kAllowedHeaders.end(),
                           [&](std::string_view h) { return equalsIgnoreCase(name, h); });
    // One unknown name refuses the whole preflight.
    if (it == kAllowedHeaders.end()) return std::nullopt;
    // The table spelling is kept, so "content-type" is echoed as Content-Type; a repeated name is
    // echoed twice.
    names.push_back(*it);
    i = end;
  }
  return names;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

CorsOutcome preflight(std::optional<std::string_view> origin, std::string_view requestMethod,
                      std::optional<std::string_view> requestHeaders) {
  CorsOutcome out;
  out.preflightHandled = true;
  // Set before any check so even a refused preflight varies on all three request headers.
  out.headers = {{"Vary", "Origin"},
                 {"Vary", "Access-Control-Request-Method"},
                 {"Vary", "Access-Control-Request-Headers"}};
  // Returning here still answers the preflight, but without Allow-Origin, which a browser takes as
  // a refusal.
  if (!origin || origin->empty() || !originAllowed(*origin)) return out;
  if (!methodAllowed(requestMethod)) return out;
  const auto names = allowedRequestHeaders(requestHeaders.value_or(""));
  if (!names) return out;
  // The origin is echoed as the client sent it, not in its lower-case table form.
  out.headers.emplace_back("Access-Control-Allow-Origin", std::string(*origin));
  out.headers.emplace_back("Access-Control-Allow-Methods", upper(requestMethod));
  // Omitted when no request headers were named.
  if (!names->empty()) out.headers.emplace_back("Access-Control-Allow-Headers", join(*names, ", "));
  out.headers.emplace_back("Access-Control-Allow-Credentials", "true");
  out.headers.emplace_back("Access-Control-Max-Age", std::string(kMaxAgeSeconds));
  return out;
}

}  // namespace

CorsOutcome applyCors(std::string_view method, std::optional<std::string_view> origin,
                      std::optional<std::string_view> accessControlRequestMethod,
                      std::optional<std::string_view> accessControlRequestHeaders) {
  // An OPTIONS request without a request method header is handled as an ordinary request below.
  if (method == "OPTIONS" && accessControlRequestMethod && !accessControlRequestMethod->empty()) {
    return preflight(origin, *accessControlRequestMethod, accessControlRequestHeaders);
  }
  CorsOutcome out;
  out.headers = {{"Vary", "Origin"}};
  if (!origin || origin->empty() || !originAllowed(*origin) || !methodAllowed(method)) return out;
  out.headers.emplace_back("Access-Control-Allow-Origin", std::string(*origin));
  // Link is the one response header that scripts on the allowed origins may read.
  out.headers.emplace_back("Access-Control-Expose-Headers", "Link");
  out.headers.emplace_back("Access-Control-Allow-Credentials", "true");
  return out;
}

}  // namespace lumora
