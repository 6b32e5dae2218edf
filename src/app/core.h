// The companion core: the catalogue, the activity watch, the service, and the actions that
// tie them to the tray.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/file_association.h"
#include "app/installation.h"
#include "app/product.h"
#include "app/tray_menu.h"
#include "base/error.h"
#include "catalogue/file_store.h"
#include "catalogue/idle.h"
#include "platform/dialogs.h"
#include "platform/launcher.h"
#include "platform/start_lock.h"
#include "platform/tray.h"
#include "service/refusal_log.h"
#include "service/server.h"
#include "service/tail_route.h"

namespace app {

inline constexpr std::chrono::seconds shutdownGrace{2};

// The values tests change; the defaults are the program's own.
struct Config {
  std::string listenAddress{serviceHost};
  std::uint16_t listenPort = servicePort;
  std::chrono::nanoseconds shutdownGrace = app::shutdownGrace;
  unsigned serviceThreads = 2;
  catalogue::Clock clock = std::chrono::steady_clock::now;
  std::chrono::nanoseconds idleCheckInterval = catalogue::idleCheckInterval;
  std::chrono::nanoseconds tailPoll = service::tailPoll;
  // Run on a task of its own at the tray set-up; nothing waits for it. Not run at all in a
  // package-managed copy, whose package brings the desktop entry.
  std::function<void()> registerFileAssociation = registerAsOpener;
  Installation installation = builtInstallation;
};

class Core {
 public:
  Core(Config config, platform::Tray& tray, platform::Dialogs& dialogs,
       platform::Launcher& launcher);
  ~Core();  // stop(), then waits for the menu's tasks and its worker

  // The one ordered stop, for the program and the tests alike: the menu stops acting, the tray
  // loop ends, the idle monitor and the quit tasks end, the service stops and its thread is
  // joined. Later calls do nothing. Not from a task of the core's own (a quit task, the idle
  // monitor, the menu's worker, the tray loop's ready callback or a row's click handler).
  void stop();

  // Binds the service's listener, before the tray's threads start: a start that follows finds
  // this companion sooner. Otherwise onTrayReady binds it. Connections wait in the backlog until
  // the service runs.
  void listen();
  // The tray's ready callback: tray set-up, the service, the initial paths, the menu's actions.
  // `startLock` is let go once the service listens, or has failed to: starts waiting behind it
  // then find this companion.
  void onTrayReady(const std::vector<std::string>& initialPaths, const std::string& logPath,
                   std::unique_ptr<platform::StartLock> startLock = nullptr);

  void quit();
  base::Status addFile(std::string_view path);
  base::Status onOpen(std::string_view path);
  void openWithOS(std::string_view target) { launcher_.open(target); }

  // The port the service listens on (0 before it is bound); tests bind port 0.
  std::uint16_t port() const { return port_.load(); }
  const catalogue::FileStore& store() const { return store_; }
  // When a page last used the companion, and the idle check run at once (tests move the clock).
  const catalogue::idleWatch& activity() const { return idle_; }
  catalogue::IdleCheck checkIdleNow() { return monitor_->checkNow(); }
  // Returns once the menu's worker has done with the clicks handed to it (tests).
  void waitMenuIdle() { menu_.waitIdle(); }

 private:
  // The registration the menu runs at set-up: none for a package-managed copy.
  std::function<void()> ownRegistration() const;
  void gracefulShutdown();
  void bindFailed(const base::Error& error);
  // Runs quit on a task of its own (the shutdown route answers before the stop).
  void startQuitTask();

  Config config_;
  platform::Tray& tray_;
  platform::Dialogs& dialogs_;
  platform::Launcher& launcher_;
  catalogue::FileStore store_;
  catalogue::idleWatch idle_;
  service::RefusalLog refusals_;  // before the service, whose gated routes log through it
  // What the process holds when the core is made counts as held elsewhere.
  const std::shared_ptr<service::DescriptorBudget> descriptors_ =
      service::DescriptorBudget::ofThisProcess();
  std::unique_ptr<service::Server> srv_;  // made once, before any task that uses it
  std::unique_ptr<catalogue::idleMonitor> monitor_;
  std::thread serveTask_;
  std::mutex quitTasksMu_;
  std::vector<std::thread> quitTasks_;
  bool stopped_ = false;  // guarded by quitTasksMu_
  std::atomic<std::uint16_t> port_{0};
  std::optional<base::Status> listened_;  // set by listen(), on the thread that then runs the tray
  // Last, so that it is destroyed first: its tasks call into everything above.
  TrayMenu menu_;
};

}  // namespace app
