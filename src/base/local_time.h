// The local calendar time of an instant, for log lines. One implementation per OS
// (local_time_posix.cc, local_time_win.cc).
#pragma once

#include <ctime>

namespace base {

// The local calendar time of `t`. Thread-safe, and reads the zone settings only once (the C
// library's localtime() may read them again on every call).
std::tm localTime(std::time_t t);

}  // namespace base
