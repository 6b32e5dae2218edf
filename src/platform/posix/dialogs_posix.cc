// Boxes become desktop notifications and the picker the portal's file chooser; every box is
// logged as well, and without a desktop on the bus the log is all there is.
#include "base/logger.h"
#include "base/text.h"
#include "platform/defaults.h"
#include "platform/posix/desktop_bus.h"
#include "platform/posix/file_chooser.h"
#include "platform/posix/notifications.h"
#include "platform/posix/session_bus.h"

namespace platform {
namespace posix {
namespace {

// The names the desktop knows the program by: its icon theme name and desktop entry.
constexpr std::string_view kAppName = "Quenlark Companion";
constexpr std::string_view kDesktopName = "quenlark-companion";

class BusDialogs final : public Dialogs {
 public:
  explicit BusDialogs(std::string busAddress) : busAddress_(std::move(busAddress)) {}

  void info(std::string_view title, std::string_view text) override {
    base::logLine(base::cat("[", title, "] ", text));
    show(title, text, false);
  }
  void error(std::string_view title, std::string_view text) override {
    base::logLine(base::cat("[", title, " - error] ", text));
    show(title, text, true);
  }
  base::Result<std::string> pickFile(std::string_view title, std::string_view filterName,
                                     std::string_view patterns) override {
    auto bus = openSessionBus(busAddress_);
    if (!bus) return base::Error::wrap("no file chooser is available here: ", bus.error());
    return chooseFile(bus->get(), {title, filterName, patterns});
  }

 private:
  void show(std::string_view title, std::string_view text, bool critical) {
    auto bus = openSessionBus(busAddress_);
    if (!bus) return;
    const auto shown = notify(bus->get(), {.appName = kAppName,
                                           .iconName = kDesktopName,
                                           .summary = title,
                                           .body = text,
                                           .desktopEntry = kDesktopName,
                                           .critical = critical});
    // A desktop without a notification server is expected; a server that fails is not.
    if (!shown.reply && !shown.serviceMissing) {
      base::logLine(base::cat("could not show a notification: ", shown.reply.error().message()));
    }
  }

  const std::string busAddress_;
};

}  // namespace

std::unique_ptr<Dialogs> makeBusDialogs(std::string busAddress) {
  return std::make_unique<BusDialogs>(std::move(busAddress));
}

}  // namespace posix

std::unique_ptr<Dialogs> makeDialogs() {
  return posix::makeBusDialogs("");
}

}  // namespace platform
