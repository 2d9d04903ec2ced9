/*
 * Decides how a file request's conditional headers shape the response. evaluateConditionals passes
 * each header through present(), so empty counts as absent, then through a check that returns a
 * three-way Cond. It combines the checks in a fixed order: a false If-Match or If-Unmodified-Since
 * stops with 412 before If-None-Match is read. Entity tag lists are walked by anyTagMatches over
 * scanEntityTag, with strong or weak comparison chosen per header, and dates go through
 * parseHttpDate.
 */
#include "http/conditional.h"

#include "http/http_date.h"

namespace lumora {
namespace {

// None means the header is absent or, for dates, could not be used; the caller then falls back to
// the next header in order.
enum class Cond { None, True, False };

std::string_view trimOws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Folds an empty header value into nullopt so every check below handles absent and empty alike.
std::optional<std::string_view> present(std::optional<std::string_view> v) {
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Equal bytes and a tag starting with a quote, so a weak tag never passes: W/"a" against W/"a" is
// false, "a" against "a" is true.
bool strongMatch(std::string_view a, std::optional<std::string_view> b) {
  return b && a == *b && !a.empty() && a.front() == '"';
}

bool weakMatch(std::string_view a, std::optional<std::string_view> b) {
  if (!b) return false;
  // Drops a W/ prefix from both sides, so W/"a" and "a" compare equal.
  auto opaque = [](std::string_view t) { return t.substr(0, 2) == "W/" ? t.substr(2) : t; };
  return opaque(a) == opaque(*b);
}

// Walks a list of entity tags: true when "*" comes first or `match` accepts a
// tag. An element that is not a valid tag ends the walk without a match.
template <class Match>
bool anyTagMatches(std::string_view list, Match match) {
  for (;;) {
    list = trimOws(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    std::string_view rest;
    std::string_view tag = scanEntityTag(list, rest);
    if (tag.empty()) return false;
    if (match(tag)) return true;
    list = rest;
  }
}

Cond checkIfMatch(std::optional<std::string_view> header, const Validators& v) {
  if (!header) return Cond::None;
  return anyTagMatches(*header, [&](std::string_view t) { return strongMatch(t, v.etag); })
             ? Cond::True
             : Cond::False;
}

// True when the resource has not changed since the header's date.
Cond notModifiedSince(std::optional<std::string_view> header, const Validators& v) {
  if (!header || !v.lastModified) return Cond::None;
  std::optional<int64_t> t = parseHttpDate(*header);
  if (!t) return Cond::None;
  // A file last modified at 1000 against a header date of 1000 counts as unmodified; at 1001 it
  // does not.
  return *v.lastModified <= *t ? Cond::True : Cond::False;
}

Cond checkIfNoneMatch(std::optional<std::string_view> header, const Validators& v) {
  if (!header) return Cond::None;
  // A matching tag means the client already holds this version, so the condition fails.
  return anyTagMatches(*header, [&](std::string_view t) { return weakMatch(t, v.etag); })
             ? Cond::False
             : Cond::True;
}

Cond checkIfRange(std::optional<std::string_view> header, const Validators& v) {
  if (!header) return Cond::None;
  std::string_view rest;
  std::string_view tag = scanEntityTag(*header, rest);
  if (!tag.empty()) return strongMatch(tag, v.etag) ? Cond::True : Cond::False;
  // A date in If-Range with no Last-Modified to compare against cannot match, so ranges are turned
  // off.
  if (!v.lastModified) return Cond::False;
  std::optional<int64_t> t = parseHttpDate(*header);
  return t && *t == *v.lastModified ? Cond::True : Cond::False;
}

}  // namespace

std::string_view scanEntityTag(std::string_view value, std::string_view& rest) {
  std::string_view s = trimOws(value);
  size_t start = s.substr(0, 2) == "W/" ? 2 : 0;
  if (s.size() < start + 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      rest = s.substr(i + 1);
      return s.substr(0, i + 1);
    }
    // etagc = %x21 / %x23-7E / obs-text
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

ConditionalDecision evaluateConditionals(const ConditionalHeaders& headers,
                                         const Validators& validators, bool safeMethod) {
  ConditionalDecision d;
  Cond c = checkIfMatch(present(headers.ifMatch), validators);
  // If-Unmodified-Since is consulted only when If-Match is absent.
  if (c == Cond::None) c = notModifiedSince(present(headers.ifUnmodifiedSince), validators);
  if (c == Cond::False) {
    d.outcome = ConditionalOutcome::PreconditionFailed412;
    return d;
  }

  switch (checkIfNoneMatch(present(headers.ifNoneMatch), validators)) {
    case Cond::False:
      d.outcome = safeMethod ? ConditionalOutcome::NotModified304
                             : ConditionalOutcome::PreconditionFailed412;
      return d;
    case Cond::None:
      // If-Modified-Since counts only when If-None-Match is absent, and only for safe methods.
      if (safeMethod &&
          notModifiedSince(present(headers.ifModifiedSince), validators) == Cond::True) {
        d.outcome = ConditionalOutcome::NotModified304;
        return d;
      }
      break;
    case Cond::True:
      break;
  }

  // If-Range only narrows rangeAllowed; it never changes the outcome.
  if (safeMethod && checkIfRange(present(headers.ifRange), validators) == Cond::False) {
    d.rangeAllowed = false;
  }
  return d;
}

}  // namespace lumora
