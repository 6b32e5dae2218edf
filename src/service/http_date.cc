/*
 * Converts between Unix seconds and HTTP date text. Parsing tries three layouts in turn, each a
 * chain of small readers that cut what they matched off the front of a shared view, so the chain's
 * order is the text's order. Each attempt starts from a fresh copy of the input, because a failed
 * one may have consumed part of it. Text that fits a layout still has to pass the calendar check
 * in toUnix.
 */
#include "service/http_date.h"

#include <chrono>

namespace service {
namespace {

// Sunday comes first because formatHttpDate indexes this with c_encoding(), where Sunday is 0.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void two(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

// Reads exactly `width` digits (or 1-2 when `width` is 0 and a space may lead, asctime's day).
bool number(std::string_view& s, std::size_t width, int& out) {
  // Checked before any digit is read, so s[i] stays inside the view. On failure `s` is unchanged,
  // but `out` may not be.
  if (s.size() < width) return false;
  out = 0;
  for (std::size_t i = 0; i < width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(width);
  return true;
}

// A mismatch leaves `s` as it was, which lets monthName and dayName try one name after another.
bool literal(std::string_view& s, std::string_view lit) {
  if (!s.starts_with(lit)) return false;
  s.remove_prefix(lit.size());
  return true;
}

bool monthName(std::string_view& s, int& out) {
  for (int m = 0; m < 12; ++m) {
    if (literal(s, kMonths[m])) {
      out = m + 1;
      return true;
    }
  }
  return false;
}

bool dayName(std::string_view& s, bool longForm) {
  static constexpr const char* kLong[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  for (int d = 0; d < 7; ++d) {
    if (literal(s, longForm ? kLong[d] : kDays[d])) return true;
  }
  return false;
}

// The ranges are tested last, once all three numbers are set. A leap second such as 23:59:60 is
// refused.
bool timeOfDay(std::string_view& s, int& h, int& m, int& sec) {
  return number(s, 2, h) && literal(s, ":") && number(s, 2, m) && literal(s, ":") &&
         number(s, 2, sec) && h < 24 && m < 60 && sec < 60;
}

std::optional<std::int64_t> toUnix(int y, int mon, int d, int h, int m, int sec) {
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mon)},
                           day{static_cast<unsigned>(d)}};
  // Refuses days the month lacks, such as 31 Feb, and day 0.
  if (!ymd.ok()) return std::nullopt;
  // Dividing by one second turns the days into a plain count: 6 Nov 1994 is day 9075, or
  // 784080000, and 08:49:37 adds 31777, giving 784111777.
  return sys_days{ymd}.time_since_epoch() / seconds(1) + h * 3600 + m * 60 + sec;
}

}  // namespace

std::optional<std::int64_t> parseHttpDate(std::string_view s) {
  int y, mon, d, h, m, sec;
  std::string_view t = s;
  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
  if (dayName(t, false) && literal(t, ", ") && number(t, 2, d) && literal(t, " ") &&
      monthName(t, mon) && literal(t, " ") && number(t, 4, y) && literal(t, " ") &&
      timeOfDay(t, h, m, sec) && literal(t, " GMT") && t.empty()) {
    return toUnix(y, mon, d, h, m, sec);
  }
  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT (two-digit years 69-99 are 19xx)
  t = s;
  if (dayName(t, true) && literal(t, ", ") && number(t, 2, d) && literal(t, "-") &&
      monthName(t, mon) && literal(t, "-") && number(t, 2, y) && literal(t, " ") &&
      timeOfDay(t, h, m, sec) && literal(t, " GMT") && t.empty()) {
    return toUnix(y + (y >= 69 ? 1900 : 2000), mon, d, h, m, sec);
  }
  // asctime: Sun Nov  6 08:49:37 1994
  t = s;
  if (dayName(t, false) && literal(t, " ") && monthName(t, mon) && literal(t, " ")) {
    // One space is already consumed, so a second means a padded one-digit day. Without it two
    // digits are required, and "Nov 6" fails.
    if (literal(t, " ")) {
      if (!number(t, 1, d)) return std::nullopt;
    } else if (!number(t, 2, d)) {
      return std::nullopt;
    }
    if (literal(t, " ") && timeOfDay(t, h, m, sec) && literal(t, " ") && number(t, 4, y) &&
        t.empty()) {
      return toUnix(y, mon, d, h, m, sec);
    }
  }
  return std::nullopt;
}

std::string formatHttpDate(std::int64_t unixSeconds) {
  using namespace std::chrono;
  const sys_seconds t{seconds{unixSeconds}};
  // Rounds down, not toward zero, so the time of day is never negative: -1 becomes 31 Dec 1969,
  // 23:59:59.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  std::string out;
  out.reserve(29);
  out += kDays[weekday{day}.c_encoding()];
  out += ", ";
  two(out, static_cast<unsigned>(ymd.day()));
  out += ' ';
  out += kMonths[static_cast<unsigned>(ymd.month()) - 1];
  out += ' ';
  // At least four digits, as IMF-fixdate has them: a file may be dated before the year 1000.
  const std::string year = std::to_string(static_cast<int>(ymd.year()));
  // Year 99 becomes "0099"; a negative year is left unpadded.
  if (year.size() < 4 && year.front() != '-') out.append(4 - year.size(), '0');
  out += year;
  out += ' ';
  two(out, static_cast<unsigned>(hms.hours().count()));
  out += ':';
  two(out, static_cast<unsigned>(hms.minutes().count()));
  out += ':';
  two(out, static_cast<unsigned>(hms.seconds().count()));
  out += " GMT";
  return out;
}

}  // namespace service
