/*
 * Converts an instant through localtime_r, which fills the caller's own struct.
 */
#include "base/local_time.h"

namespace base {

std::tm localTime(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

}  // namespace base
