// The request's client address: the socket peer, or the address a trusted reverse proxy
// reports in True-Client-IP / X-Real-IP / X-Forwarded-For. Also the address text helpers
// that the rate limiter and the audit log share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lumora {

// An IPv4 or IPv6 address in binary form; IPv4 uses the first four bytes.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};

  // ::ffff:a.b.c.d as the IPv4 address a.b.c.d; any other address unchanged.
  IpAddress unmapped() const;
  // Dotted quad, or lower-case IPv6 with the first longest run of two or more zero
  // groups written "::" (::ffff:a.b.c.d keeps its mapped form).
  std::string toString() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Strict text forms only: a dotted quad without leading zeros, or IPv6 text without a zone.
std::optional<IpAddress> parseIp(std::string_view text);

struct HostPort {
  std::string_view host;  // without the brackets of "[v6]:port"
  std::string_view port;  // may be empty ("1.2.3.4:")
};

// Splits "host:port" or "[host]:port"; nullopt when the text has no port or too many colons.
std::optional<HostPort> splitHostPort(std::string_view hostPort);

// "host:port", with the host in brackets when it contains a colon.
std::string joinHostPort(std::string_view host, std::string_view port);

// The host part of a remote address, or the whole text when it carries no port.
std::string stripPort(std::string_view remoteAddr);

// The peers whose forwarding headers are believed. Default-constructed: no peer.
class TrustedProxies {
 public:
  TrustedProxies() = default;

  // Comma-separated networks ("127.0.0.0/8, ::1/128"); a bare address is a /32 or /128.
  // Empty entries are skipped, so "" trusts no peer.
  static Result<TrustedProxies> parse(std::string_view list);

  // IPv4-mapped IPv6 peers are matched as their IPv4 address.
  bool contains(const IpAddress& peer) const;
  bool empty() const { return networks_.empty(); }

 private:
  struct Network {
    IpAddress base;  // host bits already cleared
    int prefixBits;
  };
  std::vector<Network> networks_;
};

// The remote address of a request. `peerAddr` is the socket peer as "ip:port" ("[v6]:port").
// When the peer is trusted, the first of the three headers that is present and non-empty
// decides (of X-Forwarded-For only the text before its first ","; nothing is trimmed): if it is
// an IP address, that text is the result, without port; if not, the peer stays and the later
// headers are not consulted. Otherwise the result is the peer, with an IPv4-mapped peer
// written as its IPv4 address.
std::string resolveRemoteAddr(std::string_view peerAddr, const TrustedProxies& trusted,
                              std::optional<std::string_view> trueClientIP,
                              std::optional<std::string_view> xRealIP,
                              std::optional<std::string_view> xForwardedFor);

}  // namespace lumora
