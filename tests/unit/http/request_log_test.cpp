/*
 * Pins down the request log text. formatDuration renders a signed nanosecond count with the
 * largest unit first. formatRequestLogLine builds one line from a RequestLogFields record,
 * optionally wrapping parts in ANSI colour codes. Expected lines are built on logTimePrefix, so
 * these tests do not depend on the timestamp layout.
 */
#include "core/format.h"
#include "http/middleware/request_log.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/log.h"

namespace lumora {
namespace {

using namespace std::chrono;

TEST(FormatDuration, LargestUnitFirstWithoutTrailingZeros) {
  // Worked case: 252,500 ms is 4 minutes and 12.5 seconds, giving "4m12.5s". Once minutes or hours
  // appear, every smaller unit is written even when it is zero. The two int64 extremes show the
  // minimum is formatted without overflowing when it is negated.
  const std::pair<nanoseconds, std::string_view> cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1000), "1\xC2\xB5s"},
      {nanoseconds(1500), "1.5\xC2\xB5s"},
      {nanoseconds(123456), "123.456\xC2\xB5s"},
      {milliseconds(1), "1ms"},
      {microseconds(1200), "1.2ms"},
      {milliseconds(850), "850ms"},
      {nanoseconds(999'999'999), "999.999999ms"},
      {seconds(1), "1s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(252'500), "4m12.5s"},
      {seconds(60), "1m0s"},
      {hours(1), "1h0m0s"},
      {hours(1) + minutes(2) + seconds(3) + nanoseconds(1), "1h2m3.000000001s"},
      {milliseconds(-1500), "-1.5s"},
      {milliseconds(-850), "-850ms"},
      {nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(formatDuration(d), want) << d.count();
}

// A record with every field set, so each test changes only what it checks.
RequestLogFields sample() {
  RequestLogFields f;
  f.at = 1'700'000'000;
  f.requestId = "gallery/AbCdEfGhIj-000042";
  f.method = "GET";
  f.host = "localhost:8080";
  f.requestUri = "/api/photos?limit=5";
  f.proto = "HTTP/1.1";
  f.remoteAddr = "203.0.113.9:5555";
  f.status = 200;
  f.bytesWritten = 512;
  f.elapsed = microseconds(1200);
  return f;
}

TEST(RequestLogLine, PlainLayout) {
  auto f = sample();
  EXPECT_EQ(formatRequestLogLine(f, false),
            logTimePrefix(f.at) +
                "[gallery/AbCdEfGhIj-000042] \"GET http://localhost:8080/api/photos?limit=5 "
                "HTTP/1.1\" from 203.0.113.9:5555 - 200 512B in 1.2ms");
  // An empty request ID drops the bracketed part entirely. tls switches the scheme to https, and
  // an IPv6 remote address is printed as given.
  f.requestId = "";
  f.tls = true;
  f.status = 404;
  f.bytesWritten = 0;
  f.remoteAddr = "2001:db8::7";
  f.elapsed = seconds(7);
  EXPECT_EQ(formatRequestLogLine(f, false),
            logTimePrefix(f.at) +
                "\"GET https://localhost:8080/api/photos?limit=5 HTTP/1.1\" from 2001:db8::7 - "
                "404 0B in 7s");
}

TEST(RequestLogLine, ColouredLayout) {
  auto f = sample();
  // Colours use ANSI SGR codes, and each span is closed with a reset. The request ID, the quoted
  // request, the method, the status, the byte count and the duration each get their own span.
  EXPECT_EQ(formatRequestLogLine(f, true),
            logTimePrefix(f.at) +
                "\033[33m[gallery/AbCdEfGhIj-000042] \033[0m"
                "\033[36m\"\033[0m"
                "\033[35;1mGET \033[0m"
                "\033[36mhttp://localhost:8080/api/photos?limit=5 HTTP/1.1\" \033[0m"
                "from 203.0.113.9:5555 - "
                "\033[32;1m200\033[0m"
                "\033[34;1m 512B\033[0m"
                " in \033[32m1.2ms\033[0m");
}

TEST(RequestLogLine, StatusAndElapsedColours) {
  // Status colour goes by class, all bold: 1xx blue, 2xx green, 3xx cyan, 4xx yellow, 5xx red.
  const std::pair<int, std::string_view> statuses[] = {
      {101, "\033[34;1m101\033[0m"}, {204, "\033[32;1m204\033[0m"}, {304, "\033[36;1m304\033[0m"},
      {429, "\033[33;1m429\033[0m"}, {500, "\033[31;1m500\033[0m"}, {504, "\033[31;1m504\033[0m"},
  };
  for (const auto& [status, want] : statuses) {
    auto f = sample();
    f.status = status;
    EXPECT_NE(formatRequestLogLine(f, true).find(want), std::string::npos) << status;
  }
  // Elapsed time is green below 500 ms, yellow from 500 ms up to just under 5 s, and red from 5 s.
  // Both sides of each boundary are tested.
  const std::pair<nanoseconds, std::string_view> elapsed[] = {
      {milliseconds(499), " in \033[32m499ms\033[0m"},
      {milliseconds(500), " in \033[33m500ms\033[0m"},
      {nanoseconds(4'999'999'999), " in \033[33m4.999999999s\033[0m"},
      {seconds(5), " in \033[31m5s\033[0m"},
  };
  for (const auto& [d, want] : elapsed) {
    auto f = sample();
    f.elapsed = d;
    const std::string line = formatRequestLogLine(f, true);
    // The duration is the last thing on the line, so comparing the suffix isolates it.
    EXPECT_EQ(line.substr(line.size() - want.size()), want) << d.count();
  }
}

TEST(RequestLogLine, ControlCharactersFromTheRequestAreEscaped) {
  auto f = sample();
  f.requestId = "x\ny";
  f.host = "h\033[2J";
  // Control bytes from request-derived fields become lowercase \xNN. A newline therefore cannot
  // split the log line, and an escape sequence in the Host header cannot reach the terminal.
  EXPECT_EQ(formatRequestLogLine(f, false),
            logTimePrefix(f.at) +
                "[x\\x0ay] \"GET http://h\\x1b[2J/api/photos?limit=5 HTTP/1.1\" from "
                "203.0.113.9:5555 - 200 512B in 1.2ms");
}

}  // namespace
}  // namespace lumora
