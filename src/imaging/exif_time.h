// EXIF capture dates: "YYYY:MM:DD HH:MM:SS" wall-clock time without a zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumora {

// Parses the text (trailing NUL bytes ignored) as a wall-clock time in the
// process's local time zone and returns Unix seconds. The layout is strict:
// four-digit year, two-digit month, day, minutes and seconds, one- or
// two-digit hour, optional fractional seconds (dropped); fields must be in
// range and the day must exist in its month. None if the text does not parse
// or names 0001-01-01 00:00:00 UTC, the "zero time" that means unset.
std::optional<int64_t> parseExifDateTime(std::string_view text);

}  // namespace lumora
