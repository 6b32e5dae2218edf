// A real companion core on a free loopback port, with the platform faked.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/core.h"
#include "fakes.h"
#include "temp_dir.h"

namespace testing_support {

class RunningCompanion {
 public:
  // Listens on a free port unless `freePort` is false (the program's own port).
  explicit RunningCompanion(std::vector<std::string> initialPaths = {}, app::Config config = {},
                            std::string logPath = "", bool freePort = true)
      : core(forTests(std::move(config), freePort), tray, dialogs, launcher) {
    std::promise<void> ready;
    std::future<void> set = ready.get_future();
    trayThread_ = std::thread([this, ready = std::move(ready),
                               initialPaths = std::move(initialPaths), logPath]() mutable {
      tray.run(
          [&] {
            // Set up (or given up: a bind failure ends the tray before this returns).
            core.onTrayReady(initialPaths, logPath);
            ready.set_value();
          },
          [] {});
    });
    set.wait();
  }
  ~RunningCompanion() {
    core.stop();
    if (trayThread_.joinable()) trayThread_.join();
  }
  // Waits until the tray loop has returned (the companion's process would exit here).
  void waitEnded() {
    if (trayThread_.joinable()) trayThread_.join();
  }
  std::uint16_t port() const { return core.port(); }

  testing_fakes::FakeTray tray;
  testing_fakes::FakeDialogs dialogs;
  testing_fakes::FakeLauncher launcher;
  testing_fakes::FakeAssociation association{tray};
  app::Core core;

 private:
  app::Config forTests(app::Config c, bool freePort) {
    if (freePort) c.listenPort = 0;
    // The program's own registration would write the user's registry or desktop entry: a test
    // gets the fake unless it brought a registration of its own.
    const auto* own = c.registerFileAssociation.target<void (*)()>();
    if (own != nullptr && *own == &app::registerAsOpener) {
      c.registerFileAssociation = [this] { association.run(); };
    }
    return c;
  }
  std::thread trayThread_;
};

}  // namespace testing_support
