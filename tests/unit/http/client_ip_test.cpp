/*
 * Tests how the client address is worked out behind reverse proxies. parseIp accepts only strict
 * IPv4 or IPv6 text and prints a canonical form. stripPort and joinHostPort split and build
 * host:port text. TrustedProxies parses a comma-separated list of networks. resolveRemoteAddr
 * reads the forwarding headers only when the connecting peer lies inside a trusted network;
 * otherwise the peer's own address stands, whatever the headers claim.
 */
#include "http/middleware/client_ip.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumora {
namespace {

using namespace std::string_view_literals;
using OptView = std::optional<std::string_view>;

TEST(ParseIp, AcceptsOnlyStrictAddressText) {
  struct Case {
    std::string_view text;
    std::optional<std::string> canonical;  // nullopt: rejected
  };
  // Rejected inputs include leading zeros in an octet, too few octets, values over 255,
  // surrounding spaces, ports, brackets, zone suffixes, IPv6 groups over four digits and text
  // after an embedded NUL. IPv6 prints in lowercase with the longest run of zero groups shortened
  // to "::". In 0:0:1:0:0:0:0:0 the five-group run wins over the two-group one, giving 0:0:1::,
  // and a lone zero group is left as written.
  const Case cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"01.2.3.4", std::nullopt},
      {"1.2.3", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1.2.3.4:80", std::nullopt},
      {"::1", "::1"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"0:0:1:0:0:0:0:0", "0:0:1::"},
      {"::", "::"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      {"[::1]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"12345::", std::nullopt},
      {"", std::nullopt},
      {"unknown", std::nullopt},
      {"1.2.3.4\0junk"sv, std::nullopt},
  };
  for (const auto& c : cases) {
    auto ip = parseIp(c.text);
    // Accepting or rejecting must agree with the table before the canonical text is compared.
    ASSERT_EQ(ip.has_value(), c.canonical.has_value()) << c.text;
    if (ip) {
      EXPECT_EQ(ip->toString(), *c.canonical) << c.text;
    }
  }
}

TEST(ParseIp, UnmapsIpv4MappedAddresses) {
  // unmapped turns ::ffff:a.b.c.d into plain IPv4; the IPv4-compatible form ::a.b.c.d and ordinary
  // IPv6 come back unchanged.
  EXPECT_EQ(parseIp("::ffff:10.1.2.3")->unmapped(), *parseIp("10.1.2.3"));
  EXPECT_EQ(parseIp("::10.1.2.3")->unmapped(), *parseIp("::10.1.2.3"));
  EXPECT_EQ(parseIp("2001:db8::1")->unmapped(), *parseIp("2001:db8::1"));
}

TEST(StripPort, ReturnsHostOrWholeText) {
  // A port is removed only from host:port with a single colon, or from a bracketed host followed
  // by :port, where the brackets are dropped too. Any other shape, including stray or mismatched
  // brackets, is returned whole. An empty port after a single colon is still stripped.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"203.0.113.9:51234", "203.0.113.9"},
      {"[2001:db8::1]:443", "2001:db8::1"},
      {"203.0.113.9", "203.0.113.9"},
      {"2001:db8::1", "2001:db8::1"},  // too many colons: no port to strip
      {"[::1]", "[::1]"},
      {"host:", "host"},
      {"[::1]x:80", "[::1]x:80"},
      {"[::1]:80]", "[::1]:80]"},
      {"a[b:80", "a[b:80"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stripPort(in), want) << in;
}

TEST(JoinHostPort, BracketsIpv6) {
  // An IPv6 host is bracketed so the port's colon is unambiguous.
  EXPECT_EQ(joinHostPort("10.0.0.1", "80"), "10.0.0.1:80");
  EXPECT_EQ(joinHostPort("::1", "80"), "[::1]:80");
}

TEST(TrustedProxies, ParsesNetworksAndBareAddresses) {
  // Entries are trimmed, and empty entries are skipped; a bare address is trusted as a single
  // host.
  auto t = TrustedProxies::parse(" 127.0.0.0/8 , ::1/128,10.1.2.3,, 2001:db8::/32 ");
  ASSERT_TRUE(t) << t.error().text();
  const std::pair<std::string_view, bool> peers[] = {
      {"127.0.0.1", true},
      {"127.255.1.2", true},
      {"128.0.0.1", false},
      {"::1", true},
      {"::2", false},
      {"10.1.2.3", true},
      {"10.1.2.4", false},
      {"2001:db8:ffff::9", true},
      {"2001:db9::", false},
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.1.2.3", true},
      {"::ffff:11.0.0.1", false},
      {"::7f00:1", false},  // IPv4-compatible is not IPv4-mapped
  };
  for (const auto& [peer, want] : peers) EXPECT_EQ(t->contains(*parseIp(peer)), want) << peer;
}

TEST(TrustedProxies, HostBitsAndMappedNetworksAreNormalised) {
  auto t = TrustedProxies::parse("192.168.7.9/16,::ffff:172.16.0.0/108");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_TRUE(t->contains(*parseIp("192.168.200.1")));
  EXPECT_TRUE(t->contains(*parseIp("172.31.0.1")));
  EXPECT_TRUE(t->contains(*parseIp("::ffff:172.17.0.1")));
  EXPECT_FALSE(t->contains(*parseIp("172.32.0.1")));
}

TEST(TrustedProxies, IpFamiliesDoNotMix) {
  auto all6 = TrustedProxies::parse("::/0");
  ASSERT_TRUE(all6);
  EXPECT_TRUE(all6->contains(*parseIp("2001:db8::1")));
  EXPECT_FALSE(all6->contains(*parseIp("10.0.0.1")));
  auto all4 = TrustedProxies::parse("0.0.0.0/0");
  ASSERT_TRUE(all4);
  EXPECT_TRUE(all4->contains(*parseIp("::ffff:10.0.0.1")));
  EXPECT_FALSE(all4->contains(*parseIp("::1")));
}

TEST(TrustedProxies, EmptyListTrustsNobody) {
  // Blank or comma-only lists parse to an empty set that trusts nobody, the same as a
  // default-constructed one.
  for (std::string_view list : {""sv, " "sv, ","sv}) {
    auto t = TrustedProxies::parse(list);
    ASSERT_TRUE(t) << list;
    EXPECT_TRUE(t->empty());
    EXPECT_FALSE(t->contains(*parseIp("127.0.0.1")));
  }
  EXPECT_TRUE(TrustedProxies().empty());
}

TEST(TrustedProxies, InvalidEntryIsNamed) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"127.0.0.0/8,localhost", "invalid trusted proxy \"localhost\""},
      {"10.0.0.0/33", "invalid trusted proxy \"10.0.0.0/33\""},
      {"::/129", "invalid trusted proxy \"::/129\""},
      {"10.0.0.0/", "invalid trusted proxy \"10.0.0.0/\""},
      {"10.0.0.0/08", "invalid trusted proxy \"10.0.0.0/08\""},
      {"10.0.0.0/+8", "invalid trusted proxy \"10.0.0.0/+8\""},
      {" 10.0.0.0 /8", "invalid trusted proxy \"10.0.0.0 /8\""},
      {"1.2.3.4/8/8", "invalid trusted proxy \"1.2.3.4/8/8\""},
      {"\"x\"", "invalid trusted proxy \"\\\"x\\\"\""},
  };
  for (const auto& [list, message] : cases) {
    auto t = TrustedProxies::parse(list);
    ASSERT_FALSE(t) << list;
    EXPECT_EQ(t.error().text(), message);
  }
}

struct ResolveCase {
  const char* name;
  std::string_view peer;
  // nullopt means the header is absent; an empty value is skipped in the same way.
  OptView trueClientIP, xRealIP, xForwardedFor;
  std::string_view want;
};

TEST(ResolveRemoteAddr, TrustedPeerFollowsHeaders) {
  auto trusted = TrustedProxies::parse("127.0.0.0/8,::1");
  ASSERT_TRUE(trusted);
  // For a trusted peer the headers are tried in order: True-Client-IP, X-Real-IP, then the first
  // comma entry of X-Forwarded-For, which is not trimmed. The first non-empty header decides. If
  // it is not a bare address, the peer's own address is kept and the later headers are not tried.
  // An address taken from a header is returned as written, while the peer fallback keeps its port
  // and prints a mapped address as plain IPv4.
  const ResolveCase cases[] = {
      {"no headers", "127.0.0.1:5000", {}, {}, {}, "127.0.0.1:5000"},
      {"true-client-ip first", "127.0.0.1:5000", "198.51.100.1", "198.51.100.2", "198.51.100.3",
       "198.51.100.1"},
      {"x-real-ip second", "127.0.0.1:5000", {}, "198.51.100.2", "198.51.100.3", "198.51.100.2"},
      {"empty header is skipped", "127.0.0.1:5000", "", "", "198.51.100.3", "198.51.100.3"},
      {"forwarded-for first entry",
       "127.0.0.1:5000",
       {},
       {},
       "203.0.113.9, 10.0.0.1",
       "203.0.113.9"},
      {"forwarded-for entry not trimmed",
       "127.0.0.1:5000",
       {},
       {},
       " 203.0.113.9,10.0.0.1",
       "127.0.0.1:5000"},
      {"invalid header does not fall through",
       "127.0.0.1:5000",
       {},
       "not-an-ip",
       "203.0.113.9",
       "127.0.0.1:5000"},
      {"header with port is no address",
       "127.0.0.1:5000",
       "198.51.100.1:80",
       {},
       {},
       "127.0.0.1:5000"},
      {"ipv6 header kept as written", "127.0.0.1:5000", {}, "2001:DB8::7", {}, "2001:DB8::7"},
      {"ipv6 trusted peer", "[::1]:5000", {}, {}, "203.0.113.9", "203.0.113.9"},
      {"mapped trusted peer", "[::ffff:127.0.0.1]:5000", "198.51.100.1", {}, {}, "198.51.100.1"},
      {"mapped peer written as ipv4", "[::ffff:127.0.0.1]:5000", {}, {}, {}, "127.0.0.1:5000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveRemoteAddr(c.peer, *trusted, c.trueClientIP, c.xRealIP, c.xForwardedFor),
              c.want)
        << c.name;
  }
}

TEST(ResolveRemoteAddr, UntrustedPeerKeepsItsAddress) {
  auto trusted = TrustedProxies::parse("127.0.0.0/8");
  ASSERT_TRUE(trusted);
  // Untrusted peers keep their address in canonical form: IPv6 is lowercased and compressed,
  // mapped IPv4 is unmapped, and the port is rejoined. Peer text that does not parse is returned
  // unchanged.
  const ResolveCase cases[] = {
      {"spoofed true-client-ip", "198.51.100.7:4000", "10.0.0.1", {}, {}, "198.51.100.7:4000"},
      {"spoofed forwarded-for", "198.51.100.7:4000", {}, {}, "127.0.0.1", "198.51.100.7:4000"},
      {"ipv6 peer bracketed", "[2001:db8::5]:4000", "10.0.0.1", {}, {}, "[2001:db8::5]:4000"},
      {"ipv6 peer canonical", "[2001:DB8:0::5]:4000", {}, {}, {}, "[2001:db8::5]:4000"},
      {"mapped untrusted peer", "[::ffff:198.51.100.7]:4000", {}, {}, {}, "198.51.100.7:4000"},
      {"peer without port", "198.51.100.7", {}, {}, {}, "198.51.100.7"},
      {"unreadable peer unchanged", "@unix", "10.0.0.1", {}, {}, "@unix"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveRemoteAddr(c.peer, *trusted, c.trueClientIP, c.xRealIP, c.xForwardedFor),
              c.want)
        << c.name;
  }
  // An empty trust list never follows headers, not even from loopback.
  EXPECT_EQ(resolveRemoteAddr("127.0.0.1:1", TrustedProxies(), "10.0.0.1", {}, {}), "127.0.0.1:1");
}

}  // namespace
}  // namespace lumora
