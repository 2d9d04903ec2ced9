// Request ids: the client's X-Request-Id, or "host/random10-000001" counting up per process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumora {

// Fills the buffer with random bytes.
using RandomFill = std::function<void(std::span<unsigned char>)>;

// The host name ("localhost" when unreadable), "/", and 10 characters of the standard base64
// text of 12 random bytes with "+" and "/" removed, drawing again until 10 remain.
std::string makeRequestIdPrefix();
std::string makeRequestIdPrefix(std::string_view host, const RandomFill& random);

class RequestIdGenerator {
 public:
  RequestIdGenerator() : RequestIdGenerator(makeRequestIdPrefix()) {}
  explicit RequestIdGenerator(std::string prefix) : prefix_(std::move(prefix)) {}
  RequestIdGenerator(const RequestIdGenerator&) = delete;
  RequestIdGenerator& operator=(const RequestIdGenerator&) = delete;

  // prefix + "-" + the next counter value (from 1), at least 6 digits.
  std::string next();

  // The request's own X-Request-Id when present and non-empty, unchanged; else next().
  std::string requestIdFor(std::optional<std::string_view> header);

  const std::string& prefix() const { return prefix_; }

 private:
  const std::string prefix_;
  std::atomic<uint64_t> counter_{0};
};

}  // namespace lumora
