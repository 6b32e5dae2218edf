#include "app/core.h"

#include "app/tool_pages.h"
#include "base/logger.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/text.h"
#include "catalogue/file_entry.h"
#include "platform/paths.h"
#include "service/control_routes.h"
#include "service/file_route.h"
#include "service/handshake.h"
#include "service/origin_gate.h"
#include "service/router.h"
#include "service/tail_route.h"

namespace app {
namespace {

// The reason for a failed open names the path itself. A long path is shown once, cut, at the
// start of the line; its whole copy in the reason would make each such request cost the log
// several kilobytes, so it becomes "the path" there. Short paths stay as they are.
std::string reasonWithoutPath(std::string reason, std::string_view path) {
  if (path.size() <= base::logQuoteLimit) return reason;
  const std::string quoted = base::quote(path);
  if (const auto at = reason.find(quoted); at != std::string::npos) {
    reason.replace(at, quoted.size(), "the path");
  }
  return reason;
}

}  // namespace

Core::Core(Config config, platform::Tray& tray, platform::Dialogs& dialogs,
           platform::Launcher& launcher)
    : config_(std::move(config)),
      tray_(tray),
      dialogs_(dialogs),
      launcher_(launcher),
      idle_(config_.clock),
      menu_(tray, dialogs) {
  service::Router mux;
  mux.add("/plix/handshake", service::withCORS(service::handleHandshake(store_, idle_), refusals_));
  mux.add("/plix/file", service::withCORS(service::handleFile(store_, idle_), refusals_));
  mux.add("/plix/tail",
          service::withCORS(service::handleTail(store_, idle_, config_.tailPoll, descriptors_),
                            refusals_));
  mux.add("/plix/shutdown",
          service::withCORS(service::handleShutdown([this] { startQuitTask(); }), refusals_));
  mux.add("/plix/open", service::handleOpen([this](std::string_view path) { return onOpen(path); },
                                            [this] { return port_.load(); }));
  srv_ = std::make_unique<service::Server>(std::move(mux), platform::loopbackPeerOwner,
                                           service::Deadlines{}, descriptors_);
  monitor_ = std::make_unique<catalogue::idleMonitor>(
      idle_, [this] { quit(); }, config_.idleCheckInterval);
}

Core::~Core() {
  stop();
}

void Core::stop() {
  std::vector<std::thread> quitTasks;
  {
    std::lock_guard lock(quitTasksMu_);
    if (stopped_) return;
    stopped_ = true;  // no quit task starts from here on
    quitTasks.swap(quitTasks_);
  }
  menu_.detach();
  // Returns once no click handler runs, and none starts after: the menu may go from here on.
  tray_.end();
  monitor_->stop();  // its task may be inside quit(), which needs the service
  for (auto& t : quitTasks) t.join();
  srv_->stop();  // ends the serve task, which must be gone before the service is
  if (serveTask_.joinable()) serveTask_.join();
  refusals_.flush();
}

void Core::startQuitTask() {
  std::lock_guard lock(quitTasksMu_);
  if (!stopped_) quitTasks_.emplace_back([this] { quit(); });
}

void Core::onTrayReady(const std::vector<std::string>& initialPaths, const std::string& logPath,
                       std::unique_ptr<platform::StartLock> startLock) {
  menu_.setUp(initialPaths.empty(), logPath, ownRegistration());

  if (!listened_) listen();
  if (!listened_->ok()) {
    startLock.reset();  // before the box, which waits for the user
    return bindFailed(listened_->error());
  }
  // Logged before the serve task starts so that it always precedes the lines of the initial paths.
  base::logLine(base::cat("listening on http://", config_.listenAddress, ':', port_.load(),
                          " (loopback only - not reachable off this machine)"));
  serveTask_ = std::thread([this] {
    if (const auto status = srv_->serve(config_.serviceThreads); !status.ok()) {
      base::logLine(status.error().message());
    }
  });
  startLock.reset();

  for (const auto& path : initialPaths) (void)addFile(path);  // a failure is logged
  if (!initialPaths.empty()) openWithOS(openTargetURL(platform::lastElement(initialPaths.front())));

  menu_.startHandlers({
      [this](std::string_view path) { (void)addFile(path); },
      [this](std::string_view target) { openWithOS(target); },
      [this] { quit(); },
  });
}

void Core::listen() {
  listened_ = srv_->listen(config_.listenAddress, config_.listenPort);
  if (listened_->ok()) port_ = srv_->port();
}

std::function<void()> Core::ownRegistration() const {
  if (config_.installation == Installation::PackageManaged) {
    base::logLine("installed by a package: its desktop entry offers this program under Open with");
    return nullptr;
  }
  return config_.registerFileAssociation;
}

void Core::bindFailed(const base::Error& error) {
  base::logLine(base::cat("could not bind ", config_.listenAddress, ':', config_.listenPort, ": ",
                          error.message()));
  dialogs_.error(productName,
                 base::cat("Quenlark Companion couldn't start: port ", config_.listenPort,
                           " is already in use.\n\nThis is most likely a previous copy of "
                           "Quenlark Companion that's stuck rather than fully closed - "
                           "check Task Manager for Quenlark-Companion.exe and end it, then "
                           "run this again."));
  tray_.end();
}

void Core::quit() {
  gracefulShutdown();
  tray_.end();
}

// Whether every connection finished before the deadline is not looked at: the tray loop ends
// either way, and the process with it.
void Core::gracefulShutdown() {
  (void)srv_->shutdown(config_.shutdownGrace);
}

base::Status Core::addFile(std::string_view path) {
  auto entry = catalogue::loadFileEntry(path);
  if (!entry) {
    base::logLine(base::cat("could not open ", base::quoteForLog(path), ": ",
                            reasonWithoutPath(entry.error().message(), path)));
    return entry.error();
  }
  const std::string line = base::cat("now serving ", base::quoteForLog(entry->name), " (",
                                     entry->contentType, ", ", entry->size, " bytes)");
  store_.add(std::move(*entry));
  idle_.touch();
  monitor_->startIdleWatch();
  menu_.updateStatus([this] { return store_.count(); });
  base::logLine(line);
  return {};
}

base::Status Core::onOpen(std::string_view path) {
  if (auto status = addFile(path); !status.ok()) return status;
  openWithOS(openTargetURL(platform::lastElement(path)));
  return {};
}

}  // namespace app
