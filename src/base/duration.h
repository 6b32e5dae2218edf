// Durations as signed nanosecond counts, printed the way the log shows them (10m0s, 2s, 500ms).
#pragma once

#include <chrono>
#include <string>

namespace base {

std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace base
