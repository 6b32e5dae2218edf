// Logging set-up: from here on every line goes to standard output and to the log file.
#pragma once

#include <string>

#include "base/error.h"

namespace app {

inline constexpr const char* kAppFolderName = "Quenlark";
inline constexpr const char* kLogFileName = "companion.log";

// Returns the log file's path, or "" when the set-up failed (lines then stay on standard error).
std::string setupLogging(const base::Result<std::string>& appDataDir);

}  // namespace app
