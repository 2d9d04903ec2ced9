/*
 * Decides, per client key, whether a request fits the per-minute limit, and turns each decision
 * into response headers. rateLimitKey reduces an address to the key it is counted under. check
 * works out the minute window from the given time, rotates the two count maps under the lock,
 * estimates the rate, and counts the request only when it is allowed. The limit, the window start
 * and both maps are shared by all callers, and mu_ guards the mutable ones.
 */
#include "http/middleware/rate_limiter.h"

#include <cmath>
#include <stdexcept>

#include "http/middleware/client_ip.h"

namespace lumora {
namespace {

constexpr int64_t kWindowSeconds = 60;
constexpr int64_t kWindowNanos = kWindowSeconds * 1'000'000'000;

// Division that rounds toward negative infinity, so times before the epoch still fall into the
// window that contains them: floorDiv(-7, 3) gives -2 - 1 = -3, where plain -7 / 3 gives -2.
int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

std::string rateLimitKey(std::string_view remoteAddr) {
  const std::string host = stripPort(remoteAddr);
  auto ip = parseIp(host);
  if (!ip) return host;
  IpAddress a = ip->unmapped();
  if (a.v6) {
    // Only addresses still marked v6 after unmapped() are reduced; zeroing bytes 8 to 15 gives
    // every address in one /64 network the same key.
    for (size_t i = 8; i < a.bytes.size(); ++i) a.bytes[i] = 0;
  }
  return a.toString();
}

RateLimiter::RateLimiter(int limitPerMinute) : limit_(limitPerMinute) {
  if (limitPerMinute <= 0) throw std::invalid_argument("RateLimiter: limit must be positive");
}

void RateLimiter::rotateTo(int64_t windowStart) {
  if (windowStart == windowStart_) return;
  // Fresh maps, not clear(): a burst of many addresses must not leave its buckets behind.
  if (windowStart == windowStart_ + kWindowSeconds) {
    // The finished window becomes previous_, and later calls in the new window give it less weight
    // as that window ages.
    previous_ = std::move(current_);
  } else {
    // A gap of more than one window, a step back in time, or the first call (windowStart_ starts
    // at 0) leaves previous_ empty, because those counts no longer overlap the last 60 s.
    previous_ = Counts{};
  }
  current_ = Counts{};
  windowStart_ = windowStart;
}

RateDecision RateLimiter::check(std::string_view remoteAddr,
                                std::chrono::system_clock::time_point now) {
  const int64_t nowNanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // Start of the minute holding now: at 125.3 s past the epoch this is 120 s, so windowStart is
  // 120, elapsedNanos is 5.3 s and resetUnix becomes 180.
  const int64_t windowStartNanos = floorDiv(nowNanos, kWindowNanos) * kWindowNanos;
  const int64_t windowStart = windowStartNanos / 1'000'000'000;
  const int64_t elapsedNanos = nowNanos - windowStartNanos;
  const std::string key = rateLimitKey(remoteAddr);

  // Filled in before the lock is taken; the decision starts as refused, and only the allowed path
  // sets allowed.
  RateDecision d{false, limit_, windowStart + kWindowSeconds, 0};
  std::lock_guard lock(mu_);
  rotateTo(windowStart);
  const auto cur = current_.find(key);
  const auto prev = previous_.find(key);
  const int64_t curCount = cur == current_.end() ? 0 : cur->second;
  const int64_t prevCount = prev == previous_.end() ? 0 : prev->second;
  // Sliding estimate: with limit 10, 8 requests in the previous window and 15 s into this one, 8 ×
  // 45/60 = 6, plus 3 current gives 9, so 9 + 1 ≤ 10 allows this request with 0 remaining, and the
  // next one (rate 10) is refused.
  const double rate = static_cast<double>(prevCount) *
                          static_cast<double>(kWindowNanos - elapsedNanos) /
                          static_cast<double>(kWindowNanos) +
                      static_cast<double>(curCount);
  // std::round rounds halves away from zero, so 9.5 counts as 10.
  const int rounded = static_cast<int>(std::round(rate));
  // A refused request is not counted. Remaining then becomes zero or negative: rounded 12 with
  // limit 10 gives -2.
  if (rounded + 1 > limit_) {
    d.remaining = limit_ - rounded;
    return d;
  }
  if (cur == current_.end()) {
    current_.emplace(key, 1);
  } else {
    ++cur->second;
  }
  d.allowed = true;
  d.remaining = limit_ - rounded - 1;
  return d;
}

size_t RateLimiter::trackedKeys() const {
  std::lock_guard lock(mu_);
  size_t n = current_.size();
  // Counts the union of both maps: a key present in both is counted once.
  for (const auto& [key, count] : previous_) n += current_.count(key) == 0 ? 1 : 0;
  return n;
}

HeaderList rateLimitHeaders(const RateDecision& d) {
  HeaderList h = {
      {"X-RateLimit-Limit", std::to_string(d.limit)},
      {"X-RateLimit-Reset", std::to_string(d.resetUnix)},
      {"X-RateLimit-Remaining", std::to_string(d.remaining)},
  };
  if (!d.allowed) {
    h.emplace_back("Retry-After", std::to_string(kWindowSeconds));
    h.emplace_back("Content-Type", "text/plain; charset=utf-8");
    h.emplace_back("X-Content-Type-Options", "nosniff");
  }
  return h;
}

}  // namespace lumora
