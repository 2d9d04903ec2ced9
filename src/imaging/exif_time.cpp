/*
 * Parses EXIF capture-date text into Unix seconds: small cursor helpers read digit runs and single
 * separator characters from a shared position, parseExifDateTime chains them over the whole
 * layout, checks the fields against the real calendar, then converts through std::mktime in the
 * local zone.
 */
#include "imaging/exif_time.h"

#include <ctime>

namespace lumora {

namespace {

constexpr int64_t kZeroTimeUnix = -62135596800;  // 0001-01-01 00:00:00 UTC

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly `width` digits (or 1-2 when flexible) at pos.
bool number(std::string_view s, size_t& pos, int width, bool flexible, int& out) {
  int n = 0, got = 0;
  while (got < width && pos < s.size() && digit(s[pos])) {
    n = n * 10 + (s[pos] - '0');
    ++pos;
    ++got;
  }
  if (got == width || (flexible && got >= 1)) {
    out = n;
    return true;
  }
  return false;
}

bool literal(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool leapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<int64_t> parseExifDateTime(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!number(text, pos, 4, false, year) || !literal(text, pos, ':') ||
      !number(text, pos, 2, false, month) || !literal(text, pos, ':') ||
      !number(text, pos, 2, false, day) || !literal(text, pos, ' ') ||
      !number(text, pos, 2, true, hour) || !literal(text, pos, ':') ||
      !number(text, pos, 2, false, minute) || !literal(text, pos, ':') ||
      !number(text, pos, 2, false, second)) {
    return std::nullopt;
  }
  // A fraction needs at least one digit after its separator; "12:30:45." leaves the dot unread, so
  // the end check below refuses it.
  if (pos + 1 < text.size() && (text[pos] == '.' || text[pos] == ',') && digit(text[pos + 1])) {
    ++pos;
    while (pos < text.size() && digit(text[pos])) ++pos;
  }
  if (pos != text.size()) return std::nullopt;
  // month is range-checked before daysIn runs, since daysIn indexes its table by month - 1; day 29
  // of month 2 passes only in leap years, so 1900:02:29 is refused.
  if (month < 1 || month > 12 || day < 1 || day > daysIn(month, year) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // let the zone rules decide
  const int64_t t = static_cast<int64_t>(std::mktime(&tm));
  if (t == kZeroTimeUnix) return std::nullopt;
  return t;
}

}  // namespace lumora
