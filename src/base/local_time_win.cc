#include <windows.h>

#include <cstdint>

#include "base/local_time.h"

namespace base {
namespace {

int dayOfYear(const SYSTEMTIME& st) {
  static constexpr int kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int year = st.wYear;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDaysBefore[st.wMonth - 1] + (leap && st.wMonth > 2 ? 1 : 0) + st.wDay - 1;
}

std::int64_t fileTimeTicks(const SYSTEMTIME& st) {
  FILETIME ft{};
  ::SystemTimeToFileTime(&st, &ft);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

}  // namespace

// The C runtime's localtime() reads the TZ variable and the zone again on every call. The
// zone's current rules apply to every year here; SystemTimeToTzSpecificLocalTimeEx would apply
// each year's own, but Wine lacks it and a log line needs only the present.
std::tm localTime(std::time_t t) {
  static const TIME_ZONE_INFORMATION zone = [] {
    TIME_ZONE_INFORMATION z{};
    if (::GetTimeZoneInformation(&z) == TIME_ZONE_ID_INVALID) z = {};
    return z;
  }();
  constexpr std::uint64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(t < 0 ? 0 : t) + kUnixEpochSeconds) * 10000000;
  const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!::FileTimeToSystemTime(&ft, &utc)) return std::tm{};
  if (!::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) local = utc;

  std::tm out{};
  out.tm_year = local.wYear - 1900;
  out.tm_mon = local.wMonth - 1;
  out.tm_mday = local.wDay;
  out.tm_hour = local.wHour;
  out.tm_min = local.wMinute;
  out.tm_sec = local.wSecond;
  out.tm_wday = local.wDayOfWeek;
  out.tm_yday = dayOfYear(local);
  // Bias is what local time adds to give UTC, in minutes.
  const std::int64_t offsetMinutes = (fileTimeTicks(local) - fileTimeTicks(utc)) / 600000000;
  out.tm_isdst = offsetMinutes != -(zone.Bias + zone.StandardBias) ? 1 : 0;
  return out;
}

}  // namespace base
