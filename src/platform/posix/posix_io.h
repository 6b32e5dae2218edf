// Helpers shared by the POSIX implementations: errno values as errors, and whole writes.
#pragma once

#include <string_view>
#include <system_error>

#include "base/error.h"

namespace platform::posix {

inline base::Error errnoError(int err) {
  return base::Error::fromSystem({err, std::generic_category()});
}

// Writes all of `data` to `fd`: one write call unless the system takes less at once (a log
// line lands whole). False when a write fails.
bool writeAll(int fd, std::string_view data);

}  // namespace platform::posix
