// Opens addresses and files through the desktop portal's OpenURI, which runs the handler the user
// chose even for a sandboxed program; without a portal, with xdg-open. Never waits for the user.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/logger.h"
#include "base/quote.h"
#include "base/text.h"
#include "platform/defaults.h"
#include "platform/posix/bus_call.h"
#include "platform/posix/desktop_bus.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/session_bus.h"
#include "platform/posix/spawn.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace posix {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kOpenUri = "org.freedesktop.portal.OpenURI";

// The portal refuses file:// addresses in OpenURI: a local file goes by descriptor, which also
// shows the portal that this program may read it.
CallOutcome openFile(sd_bus* bus, const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return {errnoError(errno)};
  auto call = newCall(bus, kPortal, kPortalPath, kOpenUri, "OpenFile");
  int r = call ? sd_bus_message_append(call->get(), "sha{sv}", "", fd.get(), 0) : 0;
  fd.reset();  // sd-bus keeps a copy of its own
  if (!call) return {call.error()};
  if (r < 0) return {busError(r, "cannot put the file in a request")};
  return callService(bus, call->get(), "OpenFile");
}

CallOutcome openUri(sd_bus* bus, const std::string& uri) {
  auto call = newCall(bus, kPortal, kPortalPath, kOpenUri, "OpenURI");
  if (!call) return {call.error()};
  if (const int r = sd_bus_message_append(call->get(), "ssa{sv}", "", uri.c_str(), 0); r < 0) {
    return {busError(r, "cannot put the address in a request")};
  }
  return callService(bus, call->get(), "OpenURI");
}

// The portal's reply comes as soon as it has taken the request; what the user then does in the
// handler's chooser, if one is shown, arrives as a signal nobody here waits for.
CallOutcome askPortal(sd_bus* bus, std::string_view target) {
  const std::string t(target);
  return t.starts_with('/') ? openFile(bus, t) : openUri(bus, t);
}

class PortalLauncher final : public Launcher {
 public:
  PortalLauncher(std::string busAddress, OpenFallback fallback)
      : busAddress_(std::move(busAddress)), fallback_(std::move(fallback)) {}

  void open(std::string_view target) override {
    const base::Status status = openOnce(target);
    if (!status.ok()) {
      base::logLine(
          base::cat("could not open ", base::quoteForLog(target), ": ", status.error().message()));
    }
  }

 private:
  base::Status openOnce(std::string_view target) {
    if (auto bus = openSessionBus(busAddress_)) {
      auto asked = askPortal(bus->get(), target);
      if (asked.reply) return {};
      if (!asked.serviceMissing) return asked.reply.error();
    }
    return fallback_(target);
  }

  const std::string busAddress_;
  const OpenFallback fallback_;
};

}  // namespace

base::Status openWithXdgOpen(std::string_view target) {
  // Not the companion's standard output: a browser started from here would hold it open, and
  // whoever reads it to its end would wait for the browser.
  return spawnDetached({"xdg-open", std::string(target)},
                       {.searchPath = true, .quietOutput = true});
}

std::unique_ptr<Launcher> makePortalLauncher(std::string busAddress, OpenFallback fallback) {
  return std::make_unique<PortalLauncher>(std::move(busAddress), std::move(fallback));
}

}  // namespace posix

std::unique_ptr<Launcher> makeLauncher() {
  return posix::makePortalLauncher("", posix::openWithXdgOpen);
}

}  // namespace platform
