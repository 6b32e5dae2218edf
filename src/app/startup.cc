#include "app/startup.h"

#include <memory>

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace app {

std::string setupLogging(const base::Result<std::string>& appDataDir) {
  if (!appDataDir) {
    base::logLine("could not resolve a config directory for logging: " +
                  appDataDir.error().message());
    return {};
  }
  const std::string folder = platform::joinPath(*appDataDir, kAppFolderName);
  if (const auto status = platform::createDirectories(folder); !status.ok()) {
    base::logLine(base::cat("could not create log directory ", base::quote(folder), ": ",
                            status.error().message()));
    return {};
  }
  const std::string path = platform::joinPath(folder, kLogFileName);
  auto file = platform::AppendFile::open(path);
  if (!file) {
    base::logLine(
        base::cat("could not open log file ", base::quote(path), ": ", file.error().message()));
    return {};
  }
  std::shared_ptr<platform::AppendFile> log = std::move(*file);
  base::setLogWriter([log](std::string_view line) {
    // A process without a console has no usable standard output; the file still gets the line.
    platform::writeStdout(line);
    log->write(line);
  });
  return path;
}

}  // namespace app
