/*
 * Sends the program's log lines to a file in the app data folder and to standard output.
 * setupLogging makes the folder, opens the file and only then installs the writer, so a failure at
 * an earlier step can still be logged through the writer in place before. The writer built by
 * makeLogWriter keeps both outputs alive for as long as it exists.
 */
#include "app/startup.h"

#include <cstdint>
#include <memory>

#include "app/log_file.h"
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
    base::logLine(base::cat("could not create log directory ", base::quoteForLog(folder), ": ",
                            status.error().message()));
    return {};
  }
  const std::string path = platform::joinPath(folder, kLogFileName);
  auto file = LogFile::open(path);
  if (!file) {
    base::logLine(base::cat("could not open log file ", base::quoteForLog(path), ": ",
                            file.error().message()));
    return {};
  }
  base::setLogWriter(makeLogWriter(std::move(*file), platform::StandardOutput::open()));
  return path;
}

base::LogWriter makeLogWriter(std::unique_ptr<LogFile> file,
                              std::unique_ptr<platform::StandardOutput> out) {
  struct Outputs {
    std::unique_ptr<LogFile> file;
    std::unique_ptr<platform::StandardOutput> out;
    std::uint64_t dropped = 0;
  };
  // A lambda holding the unique_ptrs itself could only be moved. Through the shared_ptr it can be
  // copied, and its copies share the outputs and one count.
  auto outputs = std::make_shared<Outputs>(Outputs{std::move(file), std::move(out)});
  return [outputs](std::string_view line) {
    // The file first: it gets every line, whatever standard output does.
    outputs->file->write(line);
    if (outputs->out->write(line) != platform::StandardOutput::Written::Dropped) return;
    // Said in the file at the 1st, 10th, 100th, ... line dropped: a reader that never comes
    // back costs the log a few lines, not one per line.
    const std::uint64_t n = ++outputs->dropped;
    // The smallest power of ten not below n: n = 10 gives 10 and a note, n = 11 gives 100 and
    // none.
    std::uint64_t mark = 1;
    while (mark < n) mark *= 10;
    if (mark != n) return;
    // The length of the line's first two space-separated fields with the space after each, reused
    // as the note's prefix. With fewer than two spaces npos + 1 wraps to 0 and the prefix is
    // empty.
    const std::size_t stamp = line.find(' ', line.find(' ') + 1) + 1;
    outputs->file->write(base::cat(line.substr(0, stamp), "standard output is not being read: ", n,
                                   n == 1 ? " line" : " lines", " dropped from it so far\n"));
  };
}

}  // namespace app
