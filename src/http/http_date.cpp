/*
 * Converts between HTTP date text and Unix seconds. parseHttpDate trims spaces and tries the three
 * accepted formats in turn, each built from Scanner steps that advance only when they match. It
 * then range-checks the fields against the real month length and turns them into seconds through
 * daysFromCivil. formatHttpDate goes the other way through civilFromDays and always writes the
 * IMF-fixdate form. Day and month names come from the shared tables, whose indices serve as
 * weekday and 0-based month numbers.
 */
#include "http/http_date.h"

#include <array>
#include <cstdio>

namespace lumora {
namespace {

constexpr std::array<std::string_view, 7> kShortDays{"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Starts the year in March so the leap day falls last; January and February count as months of
  // the previous year.
  y -= m <= 2;
  // Rounds the era toward negative infinity for years before 0, so yoe stays in 0-399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: for 1 March, m=3 gives (0+2)/5+1-1 = 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01, so 1970-01-01 yields 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

Civil civilFromDays(int64_t z) {
  // Undoes daysFromCivil's offset: day 0 becomes 719468, counted from 0000-03-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year of the March-based year, hence the added
  // one.
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool isLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A cursor over the date text; every method consumes on success only.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool done() const { return pos_ == s_.size(); }

  bool literal(std::string_view lit) {
    if (s_.substr(pos_, lit.size()) != lit) return false;
    pos_ += lit.size();
    return true;
  }

  // One of the names, the index returned through `index`.
  template <size_t N>
  bool name(const std::array<std::string_view, N>& names, unsigned& index) {
    // The first name that matches wins; no name in the tables is a prefix of another in the same
    // table.
    for (unsigned i = 0; i < N; ++i) {
      if (equalsFolded(s_.substr(pos_, names[i].size()), names[i])) {
        pos_ += names[i].size();
        index = i;
        return true;
      }
    }
    return false;
  }

  // Between minDigits and maxDigits decimal digits.
  bool number(size_t minDigits, size_t maxDigits, unsigned& out) {
    size_t n = 0;
    unsigned v = 0;
    // Stops at maxDigits, so on "19945" a four-digit year reads 1994 and the caller's next literal
    // then fails.
    while (n < maxDigits && pos_ + n < s_.size() && s_[pos_ + n] >= '0' && s_[pos_ + n] <= '9') {
      v = v * 10 + static_cast<unsigned>(s_[pos_ + n] - '0');
      ++n;
    }
    // Too few digits leaves the cursor where it was.
    if (n < minDigits) return false;
    pos_ += n;
    out = v;
    return true;
  }

  bool clock(unsigned& h, unsigned& m, unsigned& s) {
    return number(2, 2, h) && literal(":") && number(2, 2, m) && literal(":") && number(2, 2, s);
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

struct Fields {
  int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::optional<Fields> parseImfFixdate(std::string_view text) {
  Scanner sc(text);
  Fields f;
  // The weekday is read only to move past it.
  unsigned weekday, year;
  if (!(sc.name(kShortDays, weekday) && sc.literal(", ") && sc.number(2, 2, f.day) &&
        sc.literal(" ") && sc.name(kMonths, f.month) && sc.literal(" ") && sc.number(4, 4, year) &&
        sc.literal(" ") && sc.clock(f.hour, f.minute, f.second) && sc.literal(" GMT") &&
        sc.done())) {
    return std::nullopt;
  }
  f.year = year;
  return f;
}

std::optional<Fields> parseRfc850(std::string_view text) {
  Scanner sc(text);
  Fields f;
  unsigned weekday, year;
  if (!(sc.name(kLongDays, weekday) && sc.literal(", ") && sc.number(2, 2, f.day) &&
        sc.literal("-") && sc.name(kMonths, f.month) && sc.literal("-") && sc.number(2, 2, year) &&
        sc.literal(" ") && sc.clock(f.hour, f.minute, f.second) && sc.literal(" GMT") &&
        sc.done())) {
    return std::nullopt;
  }
  // Example: "94" gives 1994, "68" gives 2068.
  f.year = year >= 69 ? 1900 + year : 2000 + year;
  return f;
}

std::optional<Fields> parseAsctime(std::string_view text) {
  Scanner sc(text);
  Fields f;
  unsigned weekday, year;
  if (!(sc.name(kShortDays, weekday) && sc.literal(" ") && sc.name(kMonths, f.month) &&
        sc.literal(" "))) {
    return std::nullopt;
  }
  // Optional, so both "Nov  6" and "Nov 16" parse.
  sc.literal(" ");  // a one-digit day is padded with a space
  if (!(sc.number(1, 2, f.day) && sc.literal(" ") && sc.clock(f.hour, f.minute, f.second) &&
        sc.literal(" ") && sc.number(4, 4, year) && sc.done())) {
    return std::nullopt;
  }
  f.year = year;
  return f;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<int64_t> parseHttpDate(std::string_view text) {
  text = trimSpaces(text);
  std::optional<Fields> f = parseImfFixdate(text);
  if (!f) f = parseRfc850(text);
  if (!f) f = parseAsctime(text);
  if (!f) return std::nullopt;
  // Scanner month indices are 0-based.
  unsigned month = f->month + 1;
  // Rejects values the formats let through, such as 31 Feb or 24:00:00; the leap year comes from
  // the parsed year, so 29 Feb 1996 passes and 29 Feb 1995 does not.
  if (f->day < 1 || f->day > daysInMonth(f->year, month) || f->hour > 23 || f->minute > 59 ||
      f->second > 59) {
    return std::nullopt;
  }
  return daysFromCivil(f->year, month, f->day) * 86400 + f->hour * 3600 + f->minute * 60 +
         f->second;
}

std::string formatHttpDate(int64_t unixSeconds) {
  int64_t days = unixSeconds / 86400;
  // Division truncates toward zero, so a negative time moves to the previous day: -1 becomes day
  // -1 at 86399 seconds, 23:59:59 on 31 Dec 1969.
  int64_t secs = unixSeconds % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  Civil c = civilFromDays(days);
  // 1970-01-01 was a Thursday.
  int64_t weekday = (days % 7 + 7 + 4) % 7;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.3s, %02u %.3s %04lld %02d:%02d:%02d GMT",
                        kShortDays[weekday].data(), c.day, kMonths[c.month - 1].data(),
                        static_cast<long long>(c.year), static_cast<int>(secs / 3600),
                        static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  // n is the count of characters written, so the string stops before the terminating NUL.
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace lumora
