// Cross-origin rules for the web client's development server.
//
// Allowed origins: http://localhost:5173 and http://127.0.0.1:5173 (compared lower-cased);
// methods GET, POST, PUT, PATCH, DELETE, OPTIONS; request headers Accept, Authorization,
// Content-Type, Origin (case-insensitive); exposed header Link; credentials; preflight max age
// 300 s. Preflights are answered here and never passed on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct CorsOutcome {
  // A preflight: answer 200 with an empty body and `headers`; no rate limit, no routing.
  bool preflightHandled = false;
  // Headers to add to the response; "Vary" may appear more than once.
  HeaderList headers;
};

// A preflight is an OPTIONS request with a non-empty Access-Control-Request-Method. Header
// arguments are the first value of each request header, nullopt when absent.
CorsOutcome applyCors(std::string_view method, std::optional<std::string_view> origin,
                      std::optional<std::string_view> accessControlRequestMethod,
                      std::optional<std::string_view> accessControlRequestHeaders);

}  // namespace lumora
