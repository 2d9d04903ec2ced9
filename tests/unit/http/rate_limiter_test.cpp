/*
 * Tests RateLimiter, a per-client limiter over whole-minute windows, plus the key and header
 * helpers around it. check derives a key from the peer address with rateLimitKey. It weighs the
 * previous minute's count by the share of that minute still inside the trailing sixty seconds and
 * adds the current count. The request is allowed when the rounded estimate is under the limit, and
 * only allowed requests are counted. The returned decision holds the limit, the remaining
 * allowance and the end of the current window, which rateLimitHeaders turns into response headers.
 */
#include "http/middleware/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace lumora {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// A whole minute: 2023-11-14 22:14:00 UTC.
constexpr int64_t kMinute = 1'700'000'040;
// Every time in the tests is an offset from kT0, so each one falls in a known window.
const Clock::time_point kT0{seconds(kMinute)};

TEST(RateLimitKey, StripsPortAndGroupsIpv6ByNetwork) {
  // Ports are dropped. IPv6 addresses keep their first four groups, the /64 network, with the rest
  // zeroed. IPv4-mapped IPv6 becomes plain IPv4, and text that is no address is used unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"203.0.113.9:51234", "203.0.113.9"},       {"203.0.113.9", "203.0.113.9"},
      {"[2001:db8::1]:443", "2001:db8::"},        {"2001:db8::2", "2001:db8::"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::"}, {"[::1]:80", "::"},
      {"[::ffff:10.0.0.1]:80", "10.0.0.1"},       {"not an address", "not an address"},
  };
  for (const auto& [addr, key] : cases) EXPECT_EQ(rateLimitKey(addr), key) << addr;
}

TEST(RateLimiter, RefusesTheRequestOverTheLimit) {
  RateLimiter limiter(100);
  for (int i = 0; i < 100; ++i) {
    // remaining is the allowance after counting this request: 99 after the first, 0 after the
    // hundredth.
    auto d = limiter.check("198.51.100.4:1000", kT0 + seconds(1) + milliseconds(i));
    ASSERT_TRUE(d.allowed) << i;
    EXPECT_EQ(d.remaining, 99 - i);
    EXPECT_EQ(d.limit, 100);
    EXPECT_EQ(d.resetUnix, kMinute + 60);
  }
  for (int i = 0; i < 2; ++i) {  // refused requests are not counted
    // A different port of the same address shares the key, so these requests are over the limit.
    auto d = limiter.check("198.51.100.4:1001", kT0 + seconds(59));
    EXPECT_FALSE(d.allowed);
    EXPECT_EQ(d.remaining, 0);
    EXPECT_EQ(d.resetUnix, kMinute + 60);
  }
  EXPECT_TRUE(limiter.check("198.51.100.5:1000", kT0 + seconds(59)).allowed);
}

TEST(RateLimiter, Ipv6NetworkSharesOneLimitAndIpv4AddressesDoNot) {
  RateLimiter limiter(2);
  EXPECT_TRUE(limiter.check("[2001:db8::1]:1", kT0).allowed);
  EXPECT_TRUE(limiter.check("[2001:db8::2]:1", kT0).allowed);
  // 2001:db8::ffff shares the /64 of the first two addresses and is refused. 2001:db8:0:1::1 is in
  // another network and has its own count.
  EXPECT_FALSE(limiter.check("[2001:db8::ffff]:1", kT0).allowed);
  EXPECT_TRUE(limiter.check("[2001:db8:0:1::1]:1", kT0).allowed);

  EXPECT_TRUE(limiter.check("10.0.0.1:1", kT0).allowed);
  EXPECT_TRUE(limiter.check("10.0.0.1:2", kT0).allowed);
  EXPECT_FALSE(limiter.check("10.0.0.1:3", kT0).allowed);
  EXPECT_TRUE(limiter.check("10.0.0.2:1", kT0).allowed);
}

TEST(RateLimiter, PreviousWindowFadesAcrossTheMinute) {
  struct Case {
    nanoseconds intoNextWindow;
    bool allowed;
    int remaining;
  };
  // 100 requests in the first minute; the estimate in the next one is 100 * (60 s - t) / 60 s.
  const Case cases[] = {
      {seconds(0), false, 0},            // 100
      {seconds(6), true, 9},             // 90
      {seconds(15), true, 24},           // 75
      {seconds(30), true, 49},           // 50
      {milliseconds(59'700), true, 98},  // 0.5 rounds up to 1
      {milliseconds(59'701), true, 99},  // 0.498... rounds down to 0
  };
  // A fresh limiter per case keeps the request counted in one case out of the next.
  for (const auto& c : cases) {
    RateLimiter limiter(100);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(limiter.check("10.0.0.1", kT0 + seconds(10)).allowed);
    // remaining is the limit minus the estimate minus this request, for example 100 − 90 − 1 = 9
    // at 6 s. resetUnix is now the end of the second window.
    auto d = limiter.check("10.0.0.1", kT0 + seconds(60) + c.intoNextWindow);
    EXPECT_EQ(d.remaining, c.remaining) << c.intoNextWindow.count();
    EXPECT_EQ(d.resetUnix, kMinute + 120);
    EXPECT_EQ(d.allowed, c.allowed) << c.intoNextWindow.count();
  }
}

TEST(RateLimiter, HalfARequestRoundsAwayFromZero) {
  RateLimiter limiter(1);
  ASSERT_TRUE(limiter.check("10.0.0.1", kT0).allowed);
  // One request last minute, half of it left: the estimate rounds to 1.
  auto refused = limiter.check("10.0.0.1", kT0 + seconds(90));
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.remaining, 0);
  auto allowed = limiter.check("10.0.0.1", kT0 + seconds(90) + nanoseconds(1));
  EXPECT_TRUE(allowed.allowed);
  EXPECT_EQ(allowed.remaining, 0);
}

TEST(RateLimiter, OlderWindowsAreForgotten) {
  RateLimiter limiter(1);
  ASSERT_TRUE(limiter.check("10.0.0.1", kT0).allowed);
  // At 120 s the previous window, the one starting at 60 s, holds no count, so the first request
  // no longer weighs in. The request allowed here then fills the limit for the one at 121 s.
  EXPECT_TRUE(limiter.check("10.0.0.1", kT0 + seconds(120)).allowed);
  EXPECT_FALSE(limiter.check("10.0.0.1", kT0 + seconds(121)).allowed);
  // A clock step back starts afresh rather than reading counts of another window.
  EXPECT_TRUE(limiter.check("10.0.0.1", kT0).allowed);
}

// i / 256 and i % 256 give the last two bytes, making 1000 distinct 10.1.x.y keys, each with one
// request in the first window.
TEST(RateLimiter, CountsOfOldWindowsArePruned) {
  RateLimiter limiter(100);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(limiter
                    .check("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                           kT0 + seconds(5))
                    .allowed);
  }
  EXPECT_EQ(limiter.trackedKeys(), 1000u);
  limiter.check("192.0.2.1", kT0 + seconds(65));
  EXPECT_EQ(limiter.trackedKeys(), 1001u);  // the previous window still weighs in
  limiter.check("192.0.2.2", kT0 + seconds(125));
  EXPECT_EQ(limiter.trackedKeys(), 2u);
  // At 600 s both kept windows are long past, leaving only the new key.
  limiter.check("192.0.2.3", kT0 + seconds(600));
  EXPECT_EQ(limiter.trackedKeys(), 1u);
}

// Windows start at multiples of 60 s by floor division. So -30 s falls in the window from -60 s to
// 0 and the reset is 0, not the 60 that truncation toward zero would give.
TEST(RateLimiter, WindowsAlignToWholeMinutesBeforeTheEpoch) {
  RateLimiter limiter(5);
  auto d = limiter.check("10.0.0.1", Clock::time_point(seconds(-30)));
  EXPECT_EQ(d.resetUnix, 0);
}

// 4 threads make 100 checks each on one key against a limit of 150. Exactly 150 allowed means each
// check reads and updates its count as one step.
TEST(RateLimiter, ConcurrentRequestsAreCountedExactly) {
  RateLimiter limiter(150);
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (limiter.check("10.0.0.1:1", kT0).allowed) ++allowed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed.load(), 150);
}

// The decision is built in field order allowed, limit, resetUnix, remaining. A refusal adds
// Retry-After plus the headers for the plain-text body kTooManyRequestsBody.
TEST(RateLimitHeaders, AllowedAndRefused) {
  EXPECT_EQ(rateLimitHeaders({true, 100, kMinute + 60, 42}),
            (HeaderList{{"X-RateLimit-Limit", "100"},
                        {"X-RateLimit-Reset", "1700000100"},
                        {"X-RateLimit-Remaining", "42"}}));
  EXPECT_EQ(rateLimitHeaders({false, 10, kMinute + 60, 0}),
            (HeaderList{{"X-RateLimit-Limit", "10"},
                        {"X-RateLimit-Reset", "1700000100"},
                        {"X-RateLimit-Remaining", "0"},
                        {"Retry-After", "60"},
                        {"Content-Type", "text/plain; charset=utf-8"},
                        {"X-Content-Type-Options", "nosniff"}}));
  EXPECT_EQ(kTooManyRequestsStatus, 429);
  EXPECT_EQ(kTooManyRequestsBody, "Too Many Requests\n");
}

}  // namespace
}  // namespace lumora
