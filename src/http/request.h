// What a handler sees of one HTTP request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "http/body_reader.h"

namespace lumora {

// The payload of a verified sign-in token, put on the request by the sign-in guard.
struct Claims {
  int64_t UserID = 0;
  std::string Role;
  std::string Subject;
  int64_t ExpiresAt = 0;
  int64_t IssuedAt = 0;
};

struct RequestContext {
  std::string requestId;
  // The client's address: the socket peer's "ip:port", or a bare address taken
  // from a trusted proxy's header.
  std::string remoteAddr;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::optional<Claims> claims;

  bool deadlinePassed() const { return std::chrono::steady_clock::now() >= deadline; }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class Request {
 public:
  Request() = default;
  Request(std::string method, std::string target, HeaderList headers, BodyReader* body,
          std::string peerAddr);

  const std::string& method() const { return method_; }
  // The request URI as sent ("/api/photos?limit=5").
  const std::string& target() const { return target_; }
  // The path in its escaped form, used for routing.
  const std::string& path() const { return path_; }
  const std::string& rawQuery() const { return rawQuery_; }
  // The first value of a query parameter, percent-decoded.
  std::optional<std::string> query(std::string_view key) const;

  // The first header of that name (case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  std::vector<std::string_view> headerValues(std::string_view name) const;
  const HeaderList& headers() const { return headers_; }
  // The first cookie of that name.
  std::optional<std::string> cookie(std::string_view name) const;

  // A path parameter by name ("" when the route has none of that name).
  std::string_view param(std::string_view name) const;
  void setParams(std::vector<std::pair<std::string, std::string>> params) {
    params_ = std::move(params);
  }

  // The socket peer's "ip:port".
  const std::string& peerAddr() const { return peerAddr_; }

  BodyReader& body() { return *body_; }
  // Reads the whole body; fails when it is larger than limit bytes.
  Result<std::string> readBody(size_t limit);

  RequestContext ctx;

 private:
  std::string method_;
  std::string target_;
  std::string path_;
  std::string rawQuery_;
  HeaderList headers_;
  std::vector<std::pair<std::string, std::string>> params_;
  BodyReader* body_ = nullptr;
  std::string peerAddr_;
};

bool asciiEqualFold(std::string_view a, std::string_view b);
// Decodes %XX escapes (and "+" as space when plusAsSpace); invalid escapes stay as they are.
std::string percentDecode(std::string_view s, bool plusAsSpace);

}  // namespace lumora
