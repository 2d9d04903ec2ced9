/*
 * Checks request-ID creation. makeRequestIdPrefix builds "host/" plus ten characters taken from
 * the base64 of 12 random bytes, drawn through an injectable RandomFill. RequestIdGenerator
 * appends a counter to that prefix, or passes a client-supplied ID through unchanged. The scripted
 * fill lets the tests choose the random bytes and count how many draws are made.
 */
#include "http/middleware/request_id.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace lumora {
namespace {

// Hands out prepared 12-byte draws in order.
RandomFill scripted(std::vector<std::vector<unsigned char>> draws, int* calls) {
  // The lambda owns the draws and bumps the caller's counter on each call. draws.at throws
  // std::out_of_range if more draws are asked for than were scripted, so an unexpected extra draw
  // fails loudly.
  return [draws = std::move(draws), calls](std::span<unsigned char> out) {
    const auto& d = draws.at(static_cast<size_t>((*calls)++));
    std::copy(d.begin(), d.end(), out.begin());
  };
}

TEST(RequestIdPrefix, TakesTenBase64CharactersWithoutPlusOrSlash) {
  int calls = 0;
  // base64 of 00 00 00 | fb ff bf | 00 00 00 | 00 00 00 is "AAAA+/+/AAAAAAAA".
  auto prefix = makeRequestIdPrefix(
      "gallery-1", scripted({{0, 0, 0, 0xfb, 0xff, 0xbf, 0, 0, 0, 0, 0, 0}}, &calls));
  // Dropping '+' and '/' from the 16 base64 characters leaves twelve 'A's. The first ten are kept,
  // so a single draw suffices.
  EXPECT_EQ(prefix, "gallery-1/AAAAAAAAAA");
  EXPECT_EQ(calls, 1);
}

TEST(RequestIdPrefix, DrawsAgainWhenFewerThanTenRemain) {
  int calls = 0;
  const std::vector<unsigned char> slashes = {0xfb, 0xff, 0xbf, 0xfb, 0xff, 0xbf, 0xfb,
                                              0xff, 0xbf, 0,    0,    0};  // "+/+/+/+/+/+/AAAA"
  const std::vector<unsigned char> plain = {0x69, 0xb7, 0x1d, 0x79, 0xf8, 0x21, 0x8a,
                                            0x39, 0x25, 0x9a, 0x7a, 0x29};  // "abcdefghijklmnop"
  // The first draw keeps only four characters, so it is thrown away whole. None of its leftover
  // 'A's carry over into the second draw's result.
  auto prefix = makeRequestIdPrefix("h", scripted({slashes, plain}, &calls));
  EXPECT_EQ(prefix, "h/abcdefghij");
  EXPECT_EQ(calls, 2);
}

TEST(RequestIdPrefix, RealPrefixHasHostAndTenCharacters) {
  const std::string prefix = makeRequestIdPrefix();
  const size_t slash = prefix.rfind('/');
  ASSERT_NE(slash, std::string::npos);
  // A slash at index 0 would mean an empty host part.
  EXPECT_GT(slash, 0u);
  const std::string tail = prefix.substr(slash + 1);
  ASSERT_EQ(tail.size(), 10u);
  for (char c : tail) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << prefix;
}

TEST(RequestIdGenerator, CountsFromOneWithSixDigits) {
  RequestIdGenerator gen("host/AbCdEfGhIj");
  EXPECT_EQ(gen.next(), "host/AbCdEfGhIj-000001");
  EXPECT_EQ(gen.next(), "host/AbCdEfGhIj-000002");
  for (int i = 3; i < 1'000'000; ++i) gen.next();
  // Six digits is only a minimum width, so the millionth ID widens to seven.
  EXPECT_EQ(gen.next(), "host/AbCdEfGhIj-1000000");
}

TEST(RequestIdGenerator, ClientIdWinsUnchanged) {
  RequestIdGenerator gen("p");
  EXPECT_EQ(gen.requestIdFor(" Trace 42 "), " Trace 42 ");
  // A client ID does not use up a counter value, and an empty one is treated like a missing one.
  EXPECT_EQ(gen.requestIdFor(std::nullopt), "p-000001");
  EXPECT_EQ(gen.requestIdFor(""), "p-000002");
}

TEST(RequestIdGenerator, ConcurrentIdsAreDistinct) {
  RequestIdGenerator gen("p");
  std::vector<std::vector<std::string>> seen(4);
  std::vector<std::thread> threads;
  for (auto& s : seen) {
    threads.emplace_back([&gen, &s] {
      for (int i = 0; i < 1000; ++i) s.push_back(gen.next());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (auto& s : seen) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), 4000u);
  // Every number is padded to six digits, so string order matches numeric order. The largest being
  // 004000 therefore shows the 4000 IDs are exactly 1 to 4000.
  EXPECT_EQ(*all.rbegin(), "p-004000");
}

}  // namespace
}  // namespace lumora
