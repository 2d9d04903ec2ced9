/*
 * Checks bcrypt password hashing: the default cost and prefix, a separate salt for each hash,
 * exact matching, and the rules for 72-byte input and NUL bytes. Cost 4 is used wherever the cost
 * itself is not under test.
 */
#include <gtest/gtest.h>

#include "api/passwords.h"

namespace lumora {
namespace {

// Cost 4 keeps these fast; the account cost is checked once.
constexpr int kFast = 4;

TEST(Passwords, AccountHashesAre2aAtCost12) {
  auto h = hashPassword("correct horse");
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->rfind("$2a$12$", 0), 0u);
  // A bcrypt hash string is 60 characters: the prefix, a 22-character salt and a 31-character
  // digest.
  EXPECT_EQ(h->size(), 60u);
  EXPECT_TRUE(checkPassword(*h, "correct horse"));
}

TEST(Passwords, SaltsDifferAndCheckingIsExact) {
  auto a = hashPassword("pw", kFast);
  auto b = hashPassword("pw", kFast);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rfind("$2a$04$", 0), 0u);
  // Same password and same cost still give different strings, because each hash gets its own salt.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(checkPassword(*b, "pw"));
  for (const char* wrong : {"pw ", "Pw", "", "p"}) EXPECT_FALSE(checkPassword(*a, wrong)) << wrong;
}

TEST(Passwords, LengthLimitIs72BytesWithNoSilentCut) {
  const std::string max(72, 'x');
  auto h = hashPassword(max, kFast);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_TRUE(checkPassword(*h, max));
  // bcrypt itself would read only the first 72 bytes of these.
  EXPECT_FALSE(checkPassword(*h, max + "y"));
  auto tooLong = hashPassword(max + "y", kFast);
  ASSERT_FALSE(tooLong);
  EXPECT_TRUE(tooLong.error().is(ErrPasswordTooLong));
}

TEST(Passwords, NulBytesAreNotCut) {
  auto h = hashPassword("abc", kFast);
  ASSERT_TRUE(h);
  EXPECT_FALSE(checkPassword(*h, std::string("abc\0def", 7)));
  EXPECT_TRUE(hashPassword(std::string("abc\0def", 7), kFast).error().is(ErrPasswordHasNul));
}

TEST(Passwords, OnlyBcryptHashesAreAccepted) {
  // Empty, short, non-bcrypt and truncated bcrypt strings all give false rather than an error.
  for (const char* stored : {"", "x", "$1$abc$def", "$2a$04$short", "abJnggxhB/yWI"})
    EXPECT_FALSE(checkPassword(stored, "pw")) << stored;
}

}  // namespace
}  // namespace lumora
