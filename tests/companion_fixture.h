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

namespace testing_fakes {

// A folder of its own under the system's temp folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("quenlark-test-" + std::to_string(++counter) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Writes `content` to `name` in the folder; returns its path.
  std::string write(const std::string& name, std::string_view content) const {
    const auto p = path_ / utf8Path(name);
    std::ofstream(p, std::ios::binary) << content;
    return utf8(p);
  }
  std::string path(const std::string& name = "") const {
    return utf8(name.empty() ? path_ : path_ / utf8Path(name));
  }

  // Paths are UTF-8 in the program; std::filesystem would take a narrow string in the ANSI code
  // page on Windows.
  static std::filesystem::path utf8Path(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
  }
  static std::string utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  }

 private:
  std::filesystem::path path_;
};

class RunningCompanion {
 public:
  // Listens on a free port unless `freePort` is false (the program's own port).
  explicit RunningCompanion(std::vector<std::string> initialPaths = {}, app::Config config = {},
                            std::string logPath = "", bool freePort = true)
      : core(withFreePort(std::move(config), freePort), tray, dialogs, launcher) {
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

  FakeTray tray;
  FakeDialogs dialogs;
  FakeLauncher launcher;
  app::Core core;

 private:
  static app::Config withFreePort(app::Config c, bool freePort) {
    if (freePort) c.listenPort = 0;
    return c;
  }
  std::thread trayThread_;
};

}  // namespace testing_fakes
