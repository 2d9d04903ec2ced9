// Per-client-address request limiter over a sliding one-minute window.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumora {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RateDecision {
  bool allowed;
  int limit;
  int64_t resetUnix;  // the Unix second at which the current window ends
  int remaining;      // may be zero or negative when refused
};

inline constexpr int kTooManyRequestsStatus = 429;
inline constexpr std::string_view kTooManyRequestsBody = "Too Many Requests\n";

// The key a remote address is counted under: the address without its port; an IPv6
// address reduced to its /64 network ("2001:db8::1" -> "2001:db8::"); IPv4-mapped IPv6
// as its IPv4 address; anything unreadable as its text.
std::string rateLimitKey(std::string_view remoteAddr);

// Counts requests per key in whole-minute windows and estimates the rate as the previous
// window's count, weighted by the part of it still inside the last 60 s, plus the current
// count. Thread-safe: one lock around each decide-and-count step.
class RateLimiter {
 public:
  explicit RateLimiter(int limitPerMinute);  // limitPerMinute > 0

  // Decides one request and counts it when allowed.
  RateDecision check(std::string_view remoteAddr, std::chrono::system_clock::time_point now);

  // Keys with a count in the current or previous window (for tests and metrics).
  size_t trackedKeys() const;

 private:
  using Counts = std::unordered_map<std::string, int64_t>;
  void rotateTo(int64_t windowStart);

  const int limit_;
  mutable std::mutex mu_;
  int64_t windowStart_ = 0;  // Unix second that starts the window `current_` counts
  Counts current_;
  Counts previous_;
};

// The headers of a decision, in the order they are set: X-RateLimit-Limit, X-RateLimit-Reset,
// X-RateLimit-Remaining, and when refused Retry-After, Content-Type and X-Content-Type-Options
// (to go with kTooManyRequestsStatus and kTooManyRequestsBody).
HeaderList rateLimitHeaders(const RateDecision& decision);

}  // namespace lumora
