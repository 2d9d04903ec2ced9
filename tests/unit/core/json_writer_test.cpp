/*
 * Tests JsonWriter and encodeJson, the output side of the JSON layer: string escaping, number
 * formatting, records that write themselves through a toJson member, containers, JsonMap and raw
 * fragments. Owner and Album are sample records showing the chained field API. field always writes
 * its key, using null for an unset optional, while fieldOmitEmpty drops zero, false, empty and
 * unset values. The number tests pin the shortest text that reads back to the same value, and the
 * point where output switches to exponent form.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace lumora {
namespace {

TEST(JsonWriterString, Escaping) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a<b&c", R"("a\u003cb\u0026c")"},
      {"<script>", R"("\u003cscript\u003e")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\b\f\x01\x1f\0", 5), R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"a\xFFz", R"("a\ufffdz")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate: three bad bytes
      {"\xE2\x82", R"("\ufffd\ufffd")"},            // truncated rune
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong "/"
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJson(c.in), c.want) << c.in;
}

TEST(JsonWriterString, StringKinds) {
  const char* none = nullptr;
  std::string_view sv = "sv";
  EXPECT_EQ(encodeJson("lit"), R"("lit")");
  EXPECT_EQ(encodeJson(sv), R"("sv")");
  EXPECT_EQ(encodeJson(std::string("s")), R"("s")");
  // A null char pointer encodes as null rather than as a string.
  EXPECT_EQ(encodeJson(none), "null");
}

TEST(JsonWriterNumber, Integers) {
  EXPECT_EQ(encodeJson(0), "0");
  EXPECT_EQ(encodeJson(int8_t{-128}), "-128");
  EXPECT_EQ(encodeJson(uint8_t{255}), "255");
  EXPECT_EQ(encodeJson(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(encodeJson(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  // bool writes true and false, not 1 and 0, even though it is an integer type.
  EXPECT_EQ(encodeJson(true), "true");
  EXPECT_EQ(encodeJson(false), "false");
}

TEST(JsonWriterNumber, Doubles) {
  struct Case {
    double in;
    const char* want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Doubles use the shortest text that reads back to the same value. Plain notation covers
  // magnitudes from 1e-6 up to but not including 1e21, with exponent form otherwise and a + on
  // positive exponents. -0 keeps its sign, and NaN and both infinities become null.
  const Case cases[] = {
      {1.0, "1"},
      {0.35, "0.35"},
      {-2.5, "-2.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1e-10, "-1e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJson(c.in), c.want) << c.want;
  // A float is written in its own shortest form, 0.1, not with the digits of the widened double.
  EXPECT_EQ(encodeJson(0.1f), "0.1");
  EXPECT_EQ(encodeJson(1e-7f), "1e-7");
}

TEST(JsonWriterNumber, DoublesReadBackExactly) {
  // The fixed seed makes the run repeatable. Random bit patterns reach subnormals and extremes,
  // and each finite value must parse back bit for bit, using exponent notation exactly when it
  // falls outside the plain range.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string text = encodeJson(v);
    double back = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    const double abs = std::fabs(v);
    const bool plain = abs == 0 || (abs >= 1e-6 && abs < 1e21);
    EXPECT_EQ(text.find('e') == std::string::npos, plain) << text;
  }
}

struct Owner {
  int64_t id = 0;
  std::string name;
  void toJson(JsonWriter& w) const {
    w.beginObject().field("id", id).field("name", name).endObject();
  }
};

struct Album {
  int64_t id = 7;
  std::string title = "Trip";
  std::optional<std::string> description;
  std::optional<int64_t> coverPhotoId;
  std::vector<std::string> tags;
  std::optional<std::vector<int64_t>> photoIds;
  Owner owner{3, "ann"};
  bool isPublic = false;
  void toJson(JsonWriter& w) const {
    w.beginObject()
        .field("id", id)
        .field("title", title)
        .fieldOmitEmpty("description", description)
        .field("cover_photo_id", coverPhotoId)
        .field("tags", tags)
        .field("photo_ids", photoIds)
        .field("owner", owner)
        .fieldOmitEmpty("is_public", isPublic)
        .endObject();
  }
};

TEST(JsonWriterRecord, FieldOrderOptionalsAndLists) {
  Album a;
  // With nothing set, description and is_public are left out, cover_photo_id and photo_ids print
  // null, and empty tags print []. After the changes below, an empty description and an empty
  // photo list both appear, because for an optional it is presence that counts, not emptiness.
  EXPECT_EQ(encodeJson(a),
            R"({"id":7,"title":"Trip","cover_photo_id":null,"tags":[],"photo_ids":null,)"
            R"("owner":{"id":3,"name":"ann"}})");
  a.description = "";
  a.coverPhotoId = 12;
  a.tags = {"sea", "sun"};
  a.photoIds = std::vector<int64_t>{};
  a.isPublic = true;
  EXPECT_EQ(encodeJson(a),
            R"({"id":7,"title":"Trip","description":"","cover_photo_id":12,"tags":["sea","sun"],)"
            R"("photo_ids":[],"owner":{"id":3,"name":"ann"},"is_public":true})");
}

TEST(JsonWriterRecord, OmitEmptyKinds) {
  JsonWriter w;
  w.beginObject()
      .fieldOmitEmpty("s", std::string())
      .fieldOmitEmpty("n", 0)
      .fieldOmitEmpty("f", 0.0)
      .fieldOmitEmpty("b", false)
      .fieldOmitEmpty("v", std::vector<int>{})
      .fieldOmitEmpty("o", std::optional<int>{})
      .fieldOmitEmpty("o0", std::optional<int>{0})
      .fieldOmitEmpty("n1", -1)
      .endObject();
  // Zero, 0.0, false, an empty string, an empty vector and an unset optional are all omitted. An
  // optional holding 0 is kept because it is set, and -1 is kept because it is non-zero.
  EXPECT_EQ(w.str(), R"({"o0":0,"n1":-1})");
}

TEST(JsonWriterContainers, VectorsOfRecordsAndMaps) {
  std::vector<Owner> owners{{1, "a"}, {2, "b"}};
  EXPECT_EQ(encodeJson(owners), R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])");
  EXPECT_EQ(encodeJson(std::vector<Owner>{}), "[]");
  EXPECT_EQ(encodeJson(std::vector<bool>{true, false}), "[true,false]");
  std::map<std::string, int> m{{"b", 2}, {"a", 1}, {"B", 3}, {"\xC3\xA9", 4}};
  // Map keys come out in std::map byte order, so uppercase B sorts before a and the non-ASCII key
  // comes last.
  EXPECT_EQ(encodeJson(m), "{\"B\":3,\"a\":1,\"b\":2,\"\xC3\xA9\":4}");
  EXPECT_EQ(encodeJson(std::map<std::string, int>{}), "{}");
  std::vector<std::vector<int>> nested{{}, {1, 2}, {}};
  EXPECT_EQ(encodeJson(nested), "[[],[1,2],[]]");
}

TEST(JsonMap, SortedKeysAndEncodedAtSet) {
  std::string title = "before";
  JsonMap m;
  // set encodes each value at the time of the call, so changing title afterwards has no effect;
  // setting an existing key replaces its value, and keys are written sorted.
  m.set("total", 2).set("items", std::vector<Owner>{{1, "a"}}).set("title", title);
  m.set("error", "x<y");
  m.set("total", 3);  // replaces
  title = "after";
  EXPECT_EQ(encodeJson(m),
            R"({"error":"x\u003cy","items":[{"id":1,"name":"a"}],"title":"before","total":3})");
  EXPECT_EQ(encodeJson(JsonMap{}), "{}");

  JsonMap inner;
  // setRaw stores the text as given, so it is embedded as an object rather than escaped as a
  // string.
  inner.setRaw("prefs", R"({"theme":"dark"})");
  JsonWriter w;
  // value accepts a JsonMap directly, and m.empty() is false because m holds entries.
  w.beginArray().value(inner).value(m.empty()).endArray();
  EXPECT_EQ(w.str(), R"([{"prefs":{"theme":"dark"}},false])");
}

TEST(JsonWriterRaw, RawValueAndKeysEscaped) {
  JsonWriter w;
  // key escapes its text like any other string, while rawValue inserts its fragment unchanged.
  w.beginObject()
      .key("a<")
      .rawValue(R"({"x":1})")
      .key("n")
      .nullValue()
      .field("arr", std::vector<int>{1})
      .endObject();
  EXPECT_EQ(w.str(), R"({"a\u003c":{"x":1},"n":null,"arr":[1]})");
}

}  // namespace
}  // namespace lumora
