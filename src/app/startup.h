// Logging set-up: from here on every line goes to standard output and to the log file.
#pragma once

#include <memory>
#include <string>

#include "app/log_file.h"
#include "base/error.h"
#include "base/logger.h"
#include "platform/process.h"

namespace app {

inline constexpr const char* kAppFolderName = "Quenlark";
inline constexpr const char* kLogFileName = "companion.log";

// Returns the log file's path, or "" when the set-up failed (lines then stay on standard error).
std::string setupLogging(const base::Result<std::string>& appDataDir);

// The writer setupLogging installs: each line to the file, then to standard output without
// waiting for its reader; lines that standard output drops are counted, and the count noted in
// the file from time to time.
base::LogWriter makeLogWriter(std::unique_ptr<LogFile> file,
                              std::unique_ptr<platform::StandardOutput> out);

}  // namespace app
