/*
 * Checks the token, cookie and claims helpers on hand-built requests and responses, with no server
 * running.
 */
#include <gtest/gtest.h>

#include "api/auth.h"

namespace lumora {
namespace {

Request withHeaders(HeaderList headers) {
  return Request("GET", "/api/me", std::move(headers), nullptr, "127.0.0.1:1");
}

TEST(ExtractToken, CookieFirstThenExactBearer) {
  struct Case {
    HeaderList headers;
    std::optional<std::string> want;
  } cases[] = {
      {{{"Cookie", "lumora_jwt=c1"}, {"Authorization", "Bearer b1"}}, "c1"},
      {{{"Cookie", "other=x; lumora_jwt=c1; lumora_jwt=c2"}}, "c1"},
      {{{"Cookie", "lumora_jwt="}, {"Authorization", "Bearer b1"}}, "b1"},
      {{{"Authorization", "Bearer "}}, ""},
      {{{"Authorization", "bearer b1"}}, std::nullopt},
      {{{"Authorization", "Bearer  b1"}}, " b1"},
      {{{"Authorization", "Basic abc"}}, std::nullopt},
      {{}, std::nullopt},
  };
  // The first lumora_jwt cookie wins over a bearer header and over later duplicates, and an empty
  // cookie value falls through to the header. The "Bearer " prefix must match in case, and
  // whatever follows it is the token verbatim, even when empty or when it starts with a space.
  for (const auto& c : cases) {
    auto got = extractToken(withHeaders(c.headers));
    if (c.want) {
      ASSERT_TRUE(got) << *c.want;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      // Every refused case reports the same "no token" error.
      EXPECT_EQ(got.error().text(), "no token");
    }
  }
}

TEST(AuthCookie, AttributesInOrder) {
  EXPECT_EQ(authCookieText("t.o.k", std::chrono::seconds(86400), false),
            "lumora_jwt=t.o.k; Path=/; Max-Age=86400; HttpOnly; SameSite=Strict");
  EXPECT_EQ(authCookieText("t.o.k", std::chrono::seconds(86400), true),
            "lumora_jwt=t.o.k; Path=/; Max-Age=86400; HttpOnly; Secure; SameSite=Strict");
  // An empty value with Max-Age=0 gives the text that clears the cookie.
  EXPECT_EQ(authCookieText("", std::chrono::seconds(0), false),
            "lumora_jwt=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
}

TEST(RequireClaims, AnswersWhenThereAreNone) {
  auto req = withHeaders({});
  Response res;
  EXPECT_FALSE(requireClaims(req, res));
  EXPECT_EQ(res.status(), 401);
  EXPECT_EQ(res.segments().at(0).bytes, "{\"error\":\"no claims on context\"}\n");

  Claims claims;
  claims.UserID = 3;
  req.ctx.claims = claims;
  Response fine;
  auto c = requireClaims(req, fine);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->UserID, 3);
  // When claims are present, requireClaims returns them and writes nothing to the response.
  EXPECT_FALSE(fine.headerWritten());
}

}  // namespace
}  // namespace lumora
