// Without a desktop to show them on, boxes are written to the log and return at once.
#include "base/logger.h"
#include "base/text.h"
#include "platform/defaults.h"

namespace platform {
namespace {

class LogDialogs final : public Dialogs {
 public:
  void info(std::string_view title, std::string_view text) override {
    base::logLine(base::cat("[", title, "] ", text));
  }
  void error(std::string_view title, std::string_view text) override {
    base::logLine(base::cat("[", title, " - error] ", text));
  }
  base::Result<std::string> pickFile(std::string_view, std::string_view,
                                     std::string_view) override {
    return base::Error("no file picker is available here");
  }
};

}  // namespace

std::unique_ptr<Dialogs> makeDialogs() {
  return std::make_unique<LogDialogs>();
}

}  // namespace platform
