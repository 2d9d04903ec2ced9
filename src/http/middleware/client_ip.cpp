/*
 * Works out which address a request came from and provides the address text helpers around it.
 * parseIp turns text into IpAddress bytes, toString writes them back, and splitHostPort and
 * joinHostPort handle the port. TrustedProxies::parse builds masked networks once, and contains
 * compares each peer, unmapped from its ::ffff: form, against them. resolveRemoteAddr splits and
 * parses the socket peer, believes a forwarding header only when the peer is trusted and the
 * header holds a parseable address, and otherwise returns the peer as normalized text.
 */
#include "http/middleware/client_ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace lumora {
namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address: ten zeros, then two 0xff.
constexpr std::array<uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool isV4Mapped(const IpAddress& a) {
  return a.v6 && std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), a.bytes.begin());
}

// Clears every bit after the first `bits` of the address.
void maskTo(IpAddress& a, int bits) {
  const int total = a.v6 ? 128 : 32;
  for (int i = bits; i < total; ++i) a.bytes[i / 8] &= static_cast<uint8_t>(~(0x80u >> (i % 8)));
}

bool samePrefix(const IpAddress& a, const IpAddress& b, int bits) {
  IpAddress x = a;
  maskTo(x, bits);
  // b must already be masked, as every stored network base is; only a is masked here.
  return x == b;
}

std::optional<int> parsePrefixBits(std::string_view text, int maxBits) {
  // At most three digits, so any value fits in an int before the maxBits check.
  if (text.empty() || text.size() > 3) return std::nullopt;
  // A leading zero such as "08" is refused, but "0" alone is allowed and covers the whole family.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > maxBits) return std::nullopt;
  return n;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A quoted, escaped copy of outside text for error messages.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out.append(buf);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

IpAddress IpAddress::unmapped() const {
  if (!isV4Mapped(*this)) return *this;
  IpAddress v4;
  // The last four bytes carry the IPv4 address; the rest of v4.bytes stays zero, so == against a
  // parsed IPv4 address compares like with like.
  std::copy(bytes.begin() + 12, bytes.end(), v4.bytes.begin());
  return v4;
}

std::string IpAddress::toString() const {
  char buf[64];
  if (!v6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return buf;
  }
  if (isV4Mapped(*this)) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", bytes[12], bytes[13], bytes[14],
                  bytes[15]);
    return buf;
  }
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The first longest run of at least two zero groups becomes "::".
  int bestStart = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out.append("::");
      // Skips the rest of the run; the next group follows "::" with no extra colon because out
      // already ends in ':'.
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out.append(buf);
  }
  return out;
}

std::optional<IpAddress> parseIp(std::string_view text) {
  // inet_pton reads a C string: refuse embedded NULs and anything longer than any address.
  if (text.empty() || text.size() > 45 || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string s(text);
  IpAddress a;
  // Text without a colon is read as IPv4.
  if (s.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
    return a;
  }
  a.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) != 1) return std::nullopt;
  return a;
}

std::optional<HostPort> splitHostPort(std::string_view hp) {
  // The last colon separates the port, so an IPv6 host must be bracketed to keep its own colons.
  const size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t noOpenFrom = 0, noCloseFrom = 0;
  if (hp.front() == '[') {
    const size_t end = hp.find(']');
    // The closing bracket must sit right before the port colon: "[::1]:80" gives host "::1", while
    // "[::1]x:80" is refused.
    if (end == std::string_view::npos || end + 1 != colon) return std::nullopt;
    host = hp.substr(1, end - 1);
    noOpenFrom = 1;
    noCloseFrom = end + 1;
  } else {
    host = hp.substr(0, colon);
    // An unbracketed host with a colon, as in "::1", is refused rather than split.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // Brackets outside the one allowed pair are refused, e.g. "a]:80".
  if (hp.find('[', noOpenFrom) != std::string_view::npos) return std::nullopt;
  if (hp.find(']', noCloseFrom) != std::string_view::npos) return std::nullopt;
  return HostPort{host, hp.substr(colon + 1)};
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(port);
  return out;
}

std::string stripPort(std::string_view remoteAddr) {
  if (auto hp = splitHostPort(remoteAddr)) return std::string(hp->host);
  return std::string(remoteAddr);
}

Result<TrustedProxies> TrustedProxies::parse(std::string_view list) {
  TrustedProxies out;
  while (true) {
    const size_t comma = list.find(',');
    // With no comma, substr(0, npos) takes the rest of the list as the last entry.
    const std::string_view entry = trimSpaces(list.substr(0, comma));
    if (!entry.empty()) {
      const size_t slash = entry.find('/');
      auto base = parseIp(entry.substr(0, slash));
      if (!base) return fail("invalid trusted proxy " + quoted(entry));
      const int maxBits = base->v6 ? 128 : 32;
      int bits = maxBits;
      if (slash != std::string_view::npos) {
        auto parsed = parsePrefixBits(entry.substr(slash + 1), maxBits);
        if (!parsed) return fail("invalid trusted proxy " + quoted(entry));
        bits = *parsed;
      }
      // Peers are matched in their IPv4 form, so ::ffff:a.b.c.d/n must be too.
      if (isV4Mapped(*base) && bits >= 96) {
        *base = base->unmapped();
        bits -= 96;
      }
      // Clearing host bits here lets contains compare with == after masking only the peer.
      maskTo(*base, bits);
      out.networks_.push_back(Network{*base, bits});
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

bool TrustedProxies::contains(const IpAddress& peer) const {
  const IpAddress p = peer.unmapped();
  return std::any_of(networks_.begin(), networks_.end(), [&](const Network& n) {
    // An IPv4 peer is only tested against IPv4 networks, an IPv6 peer only against IPv6 ones.
    return n.base.v6 == p.v6 && samePrefix(p, n.base, n.prefixBits);
  });
}

std::string resolveRemoteAddr(std::string_view peerAddr, const TrustedProxies& trusted,
                              std::optional<std::string_view> trueClientIP,
                              std::optional<std::string_view> xRealIP,
                              std::optional<std::string_view> xForwardedFor) {
  const auto hp = splitHostPort(peerAddr);
  // A peer given without a port is parsed whole.
  const auto peer = parseIp(hp ? hp->host : peerAddr);

  if (peer && trusted.contains(*peer)) {
    std::string_view claimed;
    if (trueClientIP && !trueClientIP->empty()) {
      claimed = *trueClientIP;
    } else if (xRealIP && !xRealIP->empty()) {
      claimed = *xRealIP;
    } else if (xForwardedFor && !xForwardedFor->empty()) {
      claimed = xForwardedFor->substr(0, xForwardedFor->find(','));
    }
    if (parseIp(claimed)) return std::string(claimed);
  }

  // An unparseable peer is passed through exactly as given.
  if (!peer) return std::string(peerAddr);
  const std::string host = peer->unmapped().toString();
  return hp ? joinHostPort(host, hp->port) : host;
}

}  // namespace lumora
