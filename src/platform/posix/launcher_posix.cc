// Opens addresses and files with xdg-open, found on PATH, without a shell and without waiting.
#include <string>

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "platform/defaults.h"
#include "platform/posix/spawn.h"

namespace platform {
namespace {

class XdgLauncher final : public Launcher {
 public:
  void open(std::string_view target) override {
    // Not the companion's standard output: a browser started from here would hold it open, and
    // whoever reads it to its end would wait for the browser.
    const auto started = posix::spawnDetached({"xdg-open", std::string(target)},
                                              {.searchPath = true, .quietOutput = true});
    if (!started.ok()) {
      base::logLine(
          base::cat("could not open ", base::quoteForLog(target), ": ", started.error().message()));
    }
  }
};

}  // namespace

std::unique_ptr<Launcher> makeLauncher() {
  return std::make_unique<XdgLauncher>();
}

}  // namespace platform
