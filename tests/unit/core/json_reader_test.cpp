/*
 * Tests parseFirstJsonValue, which parses the first JSON value in a body and ignores whatever
 * follows it. It also tests decodeJsonObject, which passes the parsed object to a fill callback
 * whose JsonFields reads keys into typed variables. UpdateRequest and decodeUpdate are the shared
 * fixture; their non-empty defaults let a test tell fields the body left alone from fields it
 * overwrote. The error texts are checked as exact strings, so any change in wording fails these
 * tests.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumora {
namespace {

using nlohmann::json;

TEST(ParseFirstJsonValue, ReadsOnlyTheFirstValue) {
  struct Case {
    std::string body, want;
  };
  // Parsing stops after the first complete value, so in "01" the leading zero is a whole number
  // and the 1 is left over. A leading UTF-8 byte order mark is skipped, and a repeated key keeps
  // its last value.
  const Case cases[] = {
      {R"({"a":1} trailing garbage)", R"({"a":1})"},
      {"[1] [2]", "[1]"},
      {"123abc", "123"},
      {"01", "0"},
      {"  \n\t\"x\"  ", R"("x")"},
      {"null", "null"},
      {R"({"a":1,"a":2})", R"({"a":2})"},  // a repeated key: the last one wins
      {"\xEF\xBB\xBF{}", "{}"},
  };
  for (const auto& c : cases) {
    auto v = parseFirstJsonValue(c.body);
    ASSERT_TRUE(v) << c.body << ": " << v.error().text();
    EXPECT_EQ(v->dump(), c.want) << c.body;
  }
}

TEST(ParseFirstJsonValue, BadTextInStringsReadsAsReplacementChar) {
  struct Case {
    std::string body, want;
  };
  // Invalid UTF-8 bytes and unpaired surrogate escapes each become U+FFFD. An encoded surrogate is
  // three bad bytes and so yields three replacement characters, while a proper high and low escape
  // pair combines into one four-byte character.
  const Case cases[] = {
      {"\"a\xFFz\"", "a\xEF\xBF\xBDz"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
  };
  for (const auto& c : cases) {
    auto v = parseFirstJsonValue(c.body);
    ASSERT_TRUE(v) << c.body << ": " << v.error().text();
    EXPECT_EQ(v->get<std::string>(), c.want) << c.body;
  }
}

TEST(ParseFirstJsonValue, Errors) {
  struct Case {
    std::string body, want;
  };
  // Input that ends before a value is complete reads as unexpected end, even when it is only
  // whitespace. Other failures give the byte offset of the fault, such as offset 3 for the x in
  // trux. A number too large for a double is an error, not infinity.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"("abc)", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid JSON at offset 3: invalid literal"},
      {"[1,]", "invalid JSON at offset 3: unexpected ']'; expected '[', '{', or a literal"},
      {"\"a\nb\"",
       "invalid JSON at offset 2: invalid string: control character U+000A (LF) "
       "must be escaped to \\u000A or \\n"},
      {R"({"a":1e400})", "invalid JSON at offset 9: number overflow"},
  };
  for (const auto& c : cases) {
    auto v = parseFirstJsonValue(c.body);
    ASSERT_FALSE(v) << c.body;
    EXPECT_EQ(v.error().text(), c.want) << c.body;
  }
}

// kMaxJsonDepth nested arrays are accepted and one more level is refused; a million unmatched
// braces also fail.
TEST(ParseFirstJsonValue, NestingLimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parseFirstJsonValue(nested(kMaxJsonDepth)));
  auto deep = parseFirstJsonValue(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "exceeded max depth");
  EXPECT_FALSE(parseFirstJsonValue(std::string(1'000'000, '{')));
}

struct UpdateRequest {
  std::string name = "keep";
  bool isPublic = false;
  int sortOrder = 0;
  int64_t coverId = 0;
  double lat = 0;
  std::optional<std::string> description = "old";
  std::optional<int64_t> parent;
  std::vector<int64_t> ids{9};
  std::vector<std::string> tags;
  json prefs;
};

Status decodeUpdate(std::string_view body, UpdateRequest& r) {
  return decodeJsonObject(body, [&](JsonFields& f) {
    // The reads are chained and the fill returns ok regardless, so a read error reaches the caller
    // only through decodeJsonObject itself, as FirstReadErrorWinsOverFillResult shows.
    f.read("name", r.name)
        .read("is_public", r.isPublic)
        .read("sort_order", r.sortOrder)
        .read("cover_id", r.coverId)
        .read("lat", r.lat)
        .read("description", r.description)
        .read("parent", r.parent)
        .read("ids", r.ids)
        .read("tags", r.tags)
        .read("prefs", r.prefs);
    return ok();
  });
}

TEST(DecodeJsonObject, FillsTypedFields) {
  UpdateRequest r;
  // cover_id 9007199254740993 is 2^53 + 1, which a double cannot hold. Reading it back exactly
  // shows that integers are parsed without passing through double. The unknown key with nested
  // content is ignored.
  ASSERT_TRUE(decodeUpdate(R"({"name":"Trip","is_public":true,"sort_order":-3,
      "cover_id":9007199254740993,"lat":48.5,"description":null,"parent":4,
      "ids":[1,2],"tags":["a","b"],"prefs":{"theme":"dark"},"unknown":[1,{"x":null}]})",
                           r));
  EXPECT_EQ(r.name, "Trip");
  EXPECT_TRUE(r.isPublic);
  EXPECT_EQ(r.sortOrder, -3);
  EXPECT_EQ(r.coverId, 9007199254740993);
  EXPECT_EQ(r.lat, 48.5);
  EXPECT_EQ(r.description, std::nullopt);
  EXPECT_EQ(r.parent, 4);
  EXPECT_EQ(r.ids, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.prefs.dump(), R"({"theme":"dark"})");
}

TEST(DecodeJsonObject, MissingKeysAndNullsLeaveFields) {
  UpdateRequest r;
  // A null leaves a scalar field unchanged but empties a vector, whereas for an optional it sets
  // nullopt, as FillsTypedFields shows. A body of null or an empty object changes nothing.
  ASSERT_TRUE(decodeUpdate(R"({"name":null,"sort_order":null,"ids":null})", r));
  EXPECT_EQ(r.name, "keep");
  EXPECT_EQ(r.description, "old");
  EXPECT_TRUE(r.ids.empty());  // null empties a list
  ASSERT_TRUE(decodeUpdate("null", r));
  EXPECT_EQ(r.name, "keep");
  ASSERT_TRUE(decodeUpdate("{}", r));
  EXPECT_EQ(r.description, "old");
}

TEST(DecodeJsonObject, KeysMatchExactlyElseIgnoringCase) {
  UpdateRequest r;
  // A key is matched exactly when possible and otherwise ignoring case; among several candidates
  // the exact spelling wins, as with "exact" below.
  ASSERT_TRUE(decodeUpdate(R"({"NAME":"upper","Is_Public":true})", r));
  EXPECT_EQ(r.name, "upper");
  EXPECT_TRUE(r.isPublic);
  ASSERT_TRUE(decodeUpdate(R"({"NAME":"upper","name":"exact","Name":"title"})", r));
  EXPECT_EQ(r.name, "exact");
  std::string key;
  ASSERT_TRUE(
      decodeJsonObject("{\"\xE2\x84\xAA"
                       "ey\":\"kelvin\"}",
                       [&](JsonFields& f) { return f.get("key", key); }));
  EXPECT_EQ(key, "kelvin");
}

TEST(DecodeJsonObject, WrongTypes) {
  struct Case {
    std::string body, want;
  };
  // Each message names the JSON kind found, the key and the target type spelled int64, []int64,
  // float64 and so on, with the element type for a list element. Integer fields reject any
  // fraction or exponent, even 1.0 and 1e2, as well as values outside the range, such as 2^31 for
  // an int. A top-level value that is not an object is refused.
  const Case cases[] = {
      {R"({"ids":["1"]})", R"(cannot unmarshal string into field "ids" of type int64)"},
      {R"({"ids":5})", R"(cannot unmarshal number into field "ids" of type []int64)"},
      {R"({"name":5})", R"(cannot unmarshal number into field "name" of type string)"},
      {R"({"is_public":"true"})", R"(cannot unmarshal string into field "is_public" of type bool)"},
      {R"({"cover_id":1.5})", R"(cannot unmarshal number into field "cover_id" of type int64)"},
      {R"({"cover_id":1.0})", R"(cannot unmarshal number into field "cover_id" of type int64)"},
      {R"({"cover_id":1e2})", R"(cannot unmarshal number into field "cover_id" of type int64)"},
      {R"({"cover_id":9223372036854775808})",
       R"(cannot unmarshal number into field "cover_id" of type int64)"},
      {R"({"cover_id":-9223372036854775809})",
       R"(cannot unmarshal number into field "cover_id" of type int64)"},
      {R"({"sort_order":2147483648})",
       R"(cannot unmarshal number into field "sort_order" of type int)"},
      {R"({"lat":"1"})", R"(cannot unmarshal string into field "lat" of type float64)"},
      {R"({"parent":{}})", R"(cannot unmarshal object into field "parent" of type int64)"},
      {R"({"tags":[1]})", R"(cannot unmarshal number into field "tags" of type string)"},
      {"[1]", "cannot unmarshal array into value of type object"},
      {R"("x")", "cannot unmarshal string into value of type object"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    UpdateRequest r;
    auto s = decodeUpdate(c.body, r);
    ASSERT_FALSE(s) << c.body;
    EXPECT_EQ(s.error().text(), c.want) << c.body;
  }
}

TEST(DecodeJsonObject, IntegerBounds) {
  int64_t big = 0;
  int small = 0;
  // The int64 maximum and the int minimum are accepted, -0 reads as the integer 0, and an integer
  // literal fills a double.
  ASSERT_TRUE(
      decodeJsonObject(R"({"a":9223372036854775807,"b":-2147483648,"c":-0})", [&](JsonFields& f) {
        f.read("a", big).read("b", small);
        return ok();
      }));
  EXPECT_EQ(big, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(small, std::numeric_limits<int>::min());
  ASSERT_TRUE(decodeJsonObject(R"({"a":-0})", [&](JsonFields& f) { return f.get("a", big); }));
  EXPECT_EQ(big, 0);
  double d = 0;
  ASSERT_TRUE(decodeJsonObject(R"({"d":3})", [&](JsonFields& f) { return f.get("d", d); }));
  EXPECT_EQ(d, 3.0);
}

TEST(DecodeJsonObject, FirstReadErrorWinsOverFillResult) {
  std::string name;
  // A failed read is remembered in JsonFields and reported in place of the fill's own status; when
  // every read succeeds, the fill's error is returned as given.
  auto s = decodeJsonObject(R"({"name":1})", [&](JsonFields& f) {
    f.read("name", name);
    return Status(fail("fill failed"));
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), R"(cannot unmarshal number into field "name" of type string)");
  s = decodeJsonObject(R"({"name":"x"})", [&](JsonFields& f) -> Status {
    if (!f.has("email")) return fail("email required");
    return ok();
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "email required");
}

}  // namespace
}  // namespace lumora
