// Evaluation of conditional request headers (RFC 7232) for served files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumora {

enum class ConditionalOutcome {
  Proceed,               // serve the representation (200 or 206)
  NotModified304,        // answer 304 with no body
  PreconditionFailed412  // answer 412 with no body
};

// The request's header values; absent and empty count the same. A field sent
// on several lines is passed joined with ", ".
struct ConditionalHeaders {
  std::optional<std::string_view> ifMatch = std::nullopt;
  std::optional<std::string_view> ifUnmodifiedSince = std::nullopt;
  std::optional<std::string_view> ifNoneMatch = std::nullopt;
  std::optional<std::string_view> ifModifiedSince = std::nullopt;
  std::optional<std::string_view> ifRange = std::nullopt;
};

// What the response would carry: its ETag header value exactly as sent
// (quotes included, "W/" for a weak tag) and its Last-Modified time in whole
// Unix seconds (truncate finer file times before passing them).
struct Validators {
  std::optional<std::string_view> etag = std::nullopt;
  std::optional<int64_t> lastModified = std::nullopt;
};

struct ConditionalDecision {
  ConditionalOutcome outcome = ConditionalOutcome::Proceed;
  // False when If-Range does not match: the Range header is then ignored and
  // the whole representation sent.
  bool rangeAllowed = true;
};

// Applies the preconditions in RFC 7232 section 6 order: If-Match (strong
// comparison, "*" matches any), else If-Unmodified-Since; then If-None-Match
// (weak comparison), else If-Modified-Since; then If-Range (an entity tag
// compares strongly, a date must equal Last-Modified exactly). A failed
// If-None-Match gives 304 for GET and HEAD (`safeMethod`) and 412 otherwise;
// If-Modified-Since and If-Range apply to GET and HEAD only. Unparsable dates
// are ignored, except in If-Range, where they disable ranges.
ConditionalDecision evaluateConditionals(const ConditionalHeaders& headers,
                                         const Validators& validators, bool safeMethod);

// Splits the first entity tag off a header value: `W/"x"` or `"x"` after
// optional white space. Sets `rest` to the text after it. Empty when the
// value does not start with a valid tag.
std::string_view scanEntityTag(std::string_view value, std::string_view& rest);

}  // namespace lumora
