/*
 * Pins the exact output of quote, which renders bytes as a quoted and escaped string, and
 * formatDuration, which renders a nanosecond count either as hours, minutes and fractional seconds
 * or in a single smaller unit.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumora {
namespace {

TEST(Quote, Cases) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {"\xC2\xA0", R"("\u00a0")"},              // no-break space is not printable
      {"\xC2\x85", R"("\u0085")"},              // C1 control
      {"\xE2\x80\x8B", R"("\u200b")"},          // zero width space (format)
      {"\xEF\xBB\xBF", R"("\ufeff")"},          // byte order mark
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},  // language tag (format, above the BMP)
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},  // noncharacter
      {"a\xFFz", R"("a\xffz")"},
      {"\xE2\x82", R"("\xe2\x82")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(FormatDuration, Cases) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* want;
  };
  // Below one second the largest unit that fits is used, with up to nine fractional digits and
  // trailing zeros dropped. From a minute up, hours and minutes are whole numbers and each lower
  // unit is written even when zero, as in 1h0m0s.
  const Case cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(12), "12ns"},
      {nanoseconds(1100), "1.1\xC2\xB5s"},
      {nanoseconds(1500), "1.5\xC2\xB5s"},
      {microseconds(3200), "3.2ms"},
      {milliseconds(850), "850ms"},
      {nanoseconds(999'999'999), "999.999999ms"},
      {seconds(1), "1s"},
      {milliseconds(252'500), "4m12.5s"},
      {minutes(60), "1h0m0s"},
      {hours(2) + seconds(1), "2h0m1s"},
      {nanoseconds(3'723'000'000'001), "1h2m3.000000001s"},
      {-milliseconds(1500), "-1.5s"},
      {-nanoseconds(5), "-5ns"},
      {nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.want;
}

}  // namespace
}  // namespace lumora
