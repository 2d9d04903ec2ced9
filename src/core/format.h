// Text forms shared by messages and log lines: %q quoting and duration texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace lumora {

// s in double quotes with backslash escapes: \" \\ \a \b \f \n \r \t \v, other
// non-printable runes as \xHH (below U+0080), \uHHHH or \UHHHHHHHH, invalid UTF-8 bytes
// as \xHH. Printable Unicode is kept as is.
std::string quote(std::string_view s);

// Hours, minutes and seconds with a unit after each part: "4m12.5s", "1h0m0s", "850ms",
// "1.5µs", "12ns", "0s"; negative durations start with "-".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace lumora
