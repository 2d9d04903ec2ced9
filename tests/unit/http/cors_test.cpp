/*
 * Checks applyCors, which takes the request method, the Origin header and the two
 * Access-Control-Request headers, and returns whether it answered a preflight plus the response
 * headers to add. A preflight is an OPTIONS request that carries a request method. Each one is
 * marked handled whether or not it is allowed, and a refused one gets only the Vary headers. Other
 * requests go on with Vary: Origin, and also get allow, expose and credentials headers when the
 * origin and method pass. Expected header lists are compared in order, so the order in which
 * applyCors emits them is part of what is tested.
 */
#include "http/middleware/cors.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

using OptView = std::optional<std::string_view>;

// Every preflight answer, allowed or refused, starts with these three Vary headers in this order,
// because the answer depends on each of these request headers.
const HeaderList kPreflightVary = {{"Vary", "Origin"},
                                   {"Vary", "Access-Control-Request-Method"},
                                   {"Vary", "Access-Control-Request-Headers"}};

// Builds the expected answer to an allowed preflight. The Allow-Headers line appears only when
// `headers` is set, and cases leave it unset when the request named no usable header.
HeaderList allowedPreflight(std::string origin, std::string method,
                            std::optional<std::string> headers) {
  // Copying the Vary list first keeps it ahead of the allow headers, matching the order applyCors
  // writes them.
  HeaderList h = kPreflightVary;
  h.emplace_back("Access-Control-Allow-Origin", std::move(origin));
  h.emplace_back("Access-Control-Allow-Methods", std::move(method));
  if (headers) h.emplace_back("Access-Control-Allow-Headers", std::move(*headers));
  h.emplace_back("Access-Control-Allow-Credentials", "true");
  h.emplace_back("Access-Control-Max-Age", "300");
  return h;
}

struct PreflightCase {
  const char* name;
  OptView origin, requestMethod, requestHeaders;
  HeaderList want;
};

TEST(Cors, PreflightIsAnsweredWithVaryAndAllowHeadersWhenAllowed) {
  const PreflightCase cases[] = {
      {"simple",
       "http://localhost:5173",
       "GET",
       {},
       allowedPreflight("http://localhost:5173", "GET", {})},
      {"ipv4 origin, headers canonical and joined", "http://127.0.0.1:5173", "PATCH",
       "content-type,authorization",
       allowedPreflight("http://127.0.0.1:5173", "PATCH", "Content-Type, Authorization")},
      {"origin case kept, method upper-cased", "HTTP://LocalHost:5173", "delete",
       " ACCEPT ,  origin\t",
       allowedPreflight("HTTP://LocalHost:5173", "DELETE", "Accept, Origin")},
      {"empty header list", "http://localhost:5173", "PUT", "",
       allowedPreflight("http://localhost:5173", "PUT", {})},
      {"only separators", "http://localhost:5173", "PUT", " , ,",
       allowedPreflight("http://localhost:5173", "PUT", {})},
      {"options method",
       "http://localhost:5173",
       "OPTIONS",
       {},
       allowedPreflight("http://localhost:5173", "OPTIONS", {})},
      {"header not allowed", "http://localhost:5173", "POST", "content-type, x-custom",
       kPreflightVary},
      {"header with stray characters", "http://localhost:5173", "POST", "content-type;",
       kPreflightVary},
      {"method not allowed", "http://localhost:5173", "HEAD", {}, kPreflightVary},
      {"origin not allowed", "https://localhost:5173", "GET", {}, kPreflightVary},
      {"origin with trailing slash", "http://localhost:5173/", "GET", {}, kPreflightVary},
      {"other port", "http://localhost:5174", "GET", {}, kPreflightVary},
      {"no origin", {}, "GET", {}, kPreflightVary},
      {"empty origin", "", "GET", {}, kPreflightVary},
  };
  for (const auto& c : cases) {
    // The method is always "OPTIONS" here and every case sets requestMethod, so each call is
    // treated as a preflight, even with no origin.
    auto out = applyCors("OPTIONS", c.origin, c.requestMethod, c.requestHeaders);
    EXPECT_TRUE(out.preflightHandled) << c.name;
    EXPECT_EQ(out.headers, c.want) << c.name;
  }
}

struct ActualCase {
  const char* name;
  std::string_view method;
  OptView origin, requestMethod;
  bool crossOriginAllowed;
};

// A plain OPTIONS with no request method or an empty one, and a lower-case "options" even with
// one, are not preflights. For these applyCors only adds headers and the request goes on. HEAD is
// refused as a method here just as it is for preflights.
TEST(Cors, OtherRequestsContinueWithVaryOrigin) {
  const ActualCase cases[] = {
      {"get from client", "GET", "http://localhost:5173", {}, true},
      {"post, origin case-blind", "POST", "http://127.0.0.1:5173", {}, true},
      {"options without request method", "OPTIONS", "http://localhost:5173", {}, true},
      {"options with empty request method", "OPTIONS", "http://localhost:5173", "", true},
      {"lower-case options is no preflight", "options", "http://localhost:5173", "GET", true},
      {"method not allowed", "HEAD", "http://localhost:5173", {}, false},
      {"unknown origin", "GET", "http://evil.example", {}, false},
      {"no origin", "GET", {}, {}, false},
  };
  for (const auto& c : cases) {
    auto out = applyCors(c.method, c.origin, c.requestMethod, std::nullopt);
    EXPECT_FALSE(out.preflightHandled) << c.name;
    // Vary: Origin is sent even when the origin is refused, since which headers are added still
    // depends on it.
    HeaderList want = {{"Vary", "Origin"}};
    if (c.crossOriginAllowed) {
      // crossOriginAllowed is true only in cases that carry an origin, so *c.origin always has a
      // value here.
      want.emplace_back("Access-Control-Allow-Origin", std::string(*c.origin));
      want.emplace_back("Access-Control-Expose-Headers", "Link");
      want.emplace_back("Access-Control-Allow-Credentials", "true");
    }
    EXPECT_EQ(out.headers, want) << c.name;
  }
}

}  // namespace
}  // namespace lumora
