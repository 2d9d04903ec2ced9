/*
 * Tests evaluateConditionals, which applies conditional request headers to a resource's
 * validators: an optional entity tag and a last-modified time in seconds. It decides whether to
 * proceed, answer 304 or answer 412, and whether a Range request may still be honoured under
 * If-Range. If-Match is checked first, or If-Unmodified-Since when If-Match is absent. Then
 * If-None-Match is checked, or If-Modified-Since when it is absent. scanEntityTag, which splits
 * the first entity tag off a header value, is checked separately.
 */
#include "http/conditional.h"

#include <gtest/gtest.h>

#include <string>

#include "http/http_date.h"

namespace lumora {
namespace {

using O = ConditionalOutcome;

// The three formatted dates lie one second apart, so second-granularity comparisons can land
// exactly on, before or after the modification time.
constexpr int64_t kModified = 1700000000;
const std::string kAt = formatHttpDate(kModified);
const std::string kBefore = formatHttpDate(kModified - 1);
const std::string kAfter = formatHttpDate(kModified + 1);

// A strong tag together with the modification time.
const Validators kBoth{"\"v1\"", kModified};

struct Case {
  const char* label;
  ConditionalHeaders headers;
  Validators validators;
  // False stands for a write, which changes how If-None-Match, If-Modified-Since and If-Range are
  // treated.
  bool safeMethod;
  O outcome;
  // Whether a Range header may still be applied to the response.
  bool rangeAllowed;
};

TEST(EvaluateConditionals, Table) {
  // If-Match compares strongly, so any W/ tag fails, even against the same weak tag. An unparsable
  // date is ignored, but an unparsable If-Match fails. A matching If-None-Match gives 304 on safe
  // methods and 412 on writes. If-Range allows ranges only for an exact strong tag or a date equal
  // to the modification second, and it is ignored on writes.
  const Case cases[] = {
      {"no conditions", {}, kBoth, true, O::Proceed, true},
      {"empty values count as absent", {"", "", "", "", ""}, kBoth, true, O::Proceed, true},

      // If-Match: strong comparison.
      {"if-match equal", {.ifMatch = "\"v1\""}, kBoth, true, O::Proceed, true},
      {"if-match in a list", {.ifMatch = "\"x\", \"v1\""}, kBoth, true, O::Proceed, true},
      {"if-match star", {.ifMatch = "*"}, kBoth, true, O::Proceed, true},
      {"if-match other", {.ifMatch = "\"v2\""}, kBoth, true, O::PreconditionFailed412, true},
      {"if-match weak never matches",
       {.ifMatch = "W/\"v1\""},
       kBoth,
       true,
       O::PreconditionFailed412,
       true},
      {"if-match against a weak tag",
       {.ifMatch = "W/\"v1\""},
       {"W/\"v1\"", kModified},
       true,
       O::PreconditionFailed412,
       true},
      {"if-match without an etag",
       {.ifMatch = "\"v1\""},
       {std::nullopt, kModified},
       true,
       O::PreconditionFailed412,
       true},
      {"if-match garbage", {.ifMatch = "v1"}, kBoth, true, O::PreconditionFailed412, true},

      // If-Unmodified-Since, only without If-Match.
      {"unmodified since later", {.ifUnmodifiedSince = kAfter}, kBoth, true, O::Proceed, true},
      {"unmodified since same second", {.ifUnmodifiedSince = kAt}, kBoth, true, O::Proceed, true},
      {"unmodified since earlier",
       {.ifUnmodifiedSince = kBefore},
       kBoth,
       true,
       O::PreconditionFailed412,
       true},
      {"unmodified since unparsable",
       {.ifUnmodifiedSince = "yesterday"},
       kBoth,
       true,
       O::Proceed,
       true},
      {"unmodified since without a time",
       {.ifUnmodifiedSince = kBefore},
       {"\"v1\"", {}},
       true,
       O::Proceed,
       true},
      {"if-match overrides unmodified since",
       {.ifMatch = "\"v1\"", .ifUnmodifiedSince = kBefore},
       kBoth,
       true,
       O::Proceed,
       true},

      // If-None-Match: weak comparison.
      {"none-match equal", {.ifNoneMatch = "\"v1\""}, kBoth, true, O::NotModified304, true},
      {"none-match weak equal", {.ifNoneMatch = "W/\"v1\""}, kBoth, true, O::NotModified304, true},
      {"none-match in a list",
       {.ifNoneMatch = "\"a\",W/\"v1\""},
       kBoth,
       true,
       O::NotModified304,
       true},
      {"none-match star", {.ifNoneMatch = "*"}, kBoth, true, O::NotModified304, true},
      {"none-match other", {.ifNoneMatch = "\"v2\""}, kBoth, true, O::Proceed, true},
      {"none-match unquoted", {.ifNoneMatch = "v1"}, kBoth, true, O::Proceed, true},
      {"none-match without an etag",
       {.ifNoneMatch = "\"v1\""},
       {std::nullopt, kModified},
       true,
       O::Proceed,
       true},
      {"none-match on a write",
       {.ifNoneMatch = "\"v1\""},
       kBoth,
       false,
       O::PreconditionFailed412,
       true},

      // If-Modified-Since, only without If-None-Match and only for GET and HEAD.
      {"modified since same second",
       {.ifModifiedSince = kAt},
       kBoth,
       true,
       O::NotModified304,
       true},
      {"modified since later", {.ifModifiedSince = kAfter}, kBoth, true, O::NotModified304, true},
      {"modified since earlier", {.ifModifiedSince = kBefore}, kBoth, true, O::Proceed, true},
      {"modified since on a write", {.ifModifiedSince = kAt}, kBoth, false, O::Proceed, true},
      {"modified since without a time",
       {.ifModifiedSince = kAt},
       {"\"v1\"", {}},
       true,
       O::Proceed,
       true},
      {"modified since unparsable", {.ifModifiedSince = "soon"}, kBoth, true, O::Proceed, true},
      {"none-match overrides modified since",
       {.ifNoneMatch = "\"v2\"", .ifModifiedSince = kAt},
       kBoth,
       true,
       O::Proceed,
       true},

      // Preconditions before cache validation.
      {"failed if-match beats none-match",
       {.ifMatch = "\"v2\"", .ifNoneMatch = "\"v1\""},
       kBoth,
       true,
       O::PreconditionFailed412,
       true},

      // If-Range.
      {"if-range matching etag", {.ifRange = "\"v1\""}, kBoth, true, O::Proceed, true},
      {"if-range other etag", {.ifRange = "\"v2\""}, kBoth, true, O::Proceed, false},
      {"if-range weak etag", {.ifRange = "W/\"v1\""}, kBoth, true, O::Proceed, false},
      {"if-range exact date", {.ifRange = kAt}, kBoth, true, O::Proceed, true},
      {"if-range later date", {.ifRange = kAfter}, kBoth, true, O::Proceed, false},
      {"if-range date without a time", {.ifRange = kAt}, {"\"v1\"", {}}, true, O::Proceed, false},
      {"if-range garbage", {.ifRange = "whenever"}, kBoth, true, O::Proceed, false},
      {"if-range on a write is ignored", {.ifRange = "\"v2\""}, kBoth, false, O::Proceed, true},
  };
  for (const Case& c : cases) {
    // Both fields of each decision are compared, since If-Range can clear rangeAllowed while the
    // outcome stays Proceed.
    ConditionalDecision d = evaluateConditionals(c.headers, c.validators, c.safeMethod);
    EXPECT_EQ(d.outcome, c.outcome) << c.label;
    EXPECT_EQ(d.rangeAllowed, c.rangeAllowed) << c.label;
  }
}

TEST(ScanEntityTag, SplitsTheFirstTag) {
  std::string_view rest;
  // Leading whitespace is skipped, the first tag is returned, and the remainder goes to rest. An
  // invalid tag yields "", as with a space inside the quotes or a lowercase w/ prefix. An empty
  // quoted tag and bytes above ASCII inside the quotes are accepted.
  EXPECT_EQ(scanEntityTag(" W/\"a b\" , \"c\"", rest), "");  // a space is not allowed in a tag
  EXPECT_EQ(scanEntityTag(" W/\"ab\" , \"c\"", rest), "W/\"ab\"");
  EXPECT_EQ(rest, " , \"c\"");
  EXPECT_EQ(scanEntityTag("\"\"", rest), "\"\"");
  EXPECT_EQ(scanEntityTag("\"unterminated", rest), "");
  EXPECT_EQ(scanEntityTag("w/\"x\"", rest), "");
  EXPECT_EQ(scanEntityTag("\"\xC3\xA9\"", rest), "\"\xC3\xA9\"");
}

}  // namespace
}  // namespace lumora
