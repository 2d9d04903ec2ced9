// Trusted-proxy lists, peer addresses and forwarding headers from arbitrary bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "http/middleware/client_ip.h"
#include "http/middleware/rate_limiter.h"

using namespace lumora;

namespace {

// Splits the fuzz input into a trusted-proxy list, a peer address and three optional forwarding
// headers, then resolves the client address through them. It aborts when an invariant breaks: a
// rejected list must carry error text, a parsed host must survive toString, unmapping must be
// idempotent, a split host and port must be shorter than the peer text, and a peer that is an
// untrusted IP must resolve to its own unmapped address whatever the headers say.
void check(bool ok) {
  if (!ok) std::abort();
}

// A coin flip decides whether the header is absent. A present header is at most 64 bytes, and an
// empty string counts as present.
std::optional<std::string> maybeHeader(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  return in.ConsumeRandomLengthString(64);
}

// The view borrows the optional's string, so the caller's optionals must outlive the call that
// uses it.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string list = in.ConsumeRandomLengthString(256);
  const std::string peer = in.ConsumeRandomLengthString(64);
  const auto trueClientIP = maybeHeader(in);
  const auto xRealIP = maybeHeader(in);
  const auto xForwardedFor = maybeHeader(in);

  auto trusted = TrustedProxies::parse(list);
  if (!trusted) check(!trusted.error().text().empty());
  // A list that fails to parse falls back to a default-constructed TrustedProxies, so resolution
  // still runs.
  const TrustedProxies proxies = trusted ? *trusted : TrustedProxies();

  const std::string addr =
      resolveRemoteAddr(peer, proxies, view(trueClientIP), view(xRealIP), view(xForwardedFor));
  const std::string host = stripPort(addr);
  // The result is discarded; the call only exercises key derivation on whatever address was
  // resolved.
  rateLimitKey(addr);

  // Whatever came out names the peer or a header; a readable address survives a round trip.
  if (auto ip = parseIp(host)) {
    check(parseIp(ip->toString()) == ip);
    check(ip->unmapped().unmapped() == ip->unmapped());
  }
  if (auto hp = splitHostPort(peer)) {
    // Strictly less, because the separator between host and port takes at least one byte of the
    // peer text.
    check(hp->host.size() + hp->port.size() < peer.size());
  }
  if (auto p = parseIp(peer); p && !proxies.contains(*p)) {
    check(addr == p->unmapped().toString());
  }
  return 0;
}
