/*
 * Checks parseHttpDate, which turns an HTTP date text into seconds since the Unix epoch or
 * nullopt, and formatHttpDate, which writes the fixed-width GMT form. Parsing accepts the three
 * date forms shown, each with its exact field widths. It ignores surrounding spaces, the case of
 * names and the weekday, and rejects impossible calendar days and times.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

constexpr int64_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// Two-digit years read 94 as 1994, 70 as 1970 and 68 as 2068. Each form insists on its own year
// width, so a four-digit year in the dashed form, or a two-digit one in the others, fails. Second
// 60 is refused, and 1900 is not a leap year.
TEST(ParseHttpDate, AcceptsTheThreeFormats) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"Sun Nov 6 08:49:37 1994", k1994},
      {"Sun Nov 06 08:49:37 1994", k1994},
      {"  Sun, 06 Nov 1994 08:49:37 GMT ", k1994},
      {"sun, 06 NOV 1994 08:49:37 GMT", k1994},
      {"Mon, 06 Nov 1994 08:49:37 GMT", k1994},  // the weekday is not checked
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Sunday, 01-Jan-68 00:00:00 GMT", 3092601600},  // 2068
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Mon, 29 Feb 1900 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMTx", std::nullopt},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 94", std::nullopt},
      {"", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseHttpDate(c.text), c.want) << c.text;
  }
}

TEST(FormatHttpDate, WritesImfFixdate) {
  EXPECT_EQ(formatHttpDate(k1994), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(formatHttpDate(951825600), "Tue, 29 Feb 2000 12:00:00 GMT");
}

TEST(FormatHttpDate, RoundTripsEveryDayOfSomeCenturies) {
  // Each step is one day plus 3661 seconds, that is an hour, a minute and a second. Successive
  // samples therefore walk through different hours, minutes and seconds while crossing the whole
  // range, including negative times.
  for (int64_t t = -2208988800; t < 4102444800; t += 86400 + 3661) {
    ASSERT_EQ(parseHttpDate(formatHttpDate(t)), t) << formatHttpDate(t);
  }
}

}  // namespace
}  // namespace lumora
