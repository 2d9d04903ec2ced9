// HTTP dates (RFC 7231 section 7.1.1.1) to and from Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// Parses any of the three HTTP date formats: IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT")
// and asctime ("Sun Nov  6 08:49:37 1994"). Names match without regard to
// case; the weekday is not checked against the date. A two-digit RFC 850 year
// of 69 or above is 19xx, below it 20xx. Empty on anything else.
std::optional<int64_t> parseHttpDate(std::string_view text);

// IMF-fixdate in GMT, as sent in Last-Modified and Date.
std::string formatHttpDate(int64_t unixSeconds);

}  // namespace lumora
