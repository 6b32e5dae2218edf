// A notification server and a desktop portal (file chooser and OpenURI) for tests: each owns its
// name on a private bus, on a connection and a thread of its own, and records what it was asked.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_bus {

// A connection that owns `name` and answers the calls to `path` with `onCall` on its own thread
// until destroyed. `onCall` returns what an sd-bus object callback returns.
class FakeService {
 public:
  using OnCall = std::function<int(sd_bus_message*)>;
  FakeService(const std::string& address, const char* name, const char* path, OnCall onCall);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  sd_bus* bus() { return bus_; }

 private:
  void run();

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  OnCall onCall_;
  int wake_ = -1;
  std::thread thread_;
};

class FakeNotifications {
 public:
  struct Shown {
    std::string app, icon, summary, body, desktopEntry;
    int urgency = -1;
  };
  FakeNotifications(const std::string& address, bool markup);
  std::vector<Shown> shown();

 private:
  int onCall(sd_bus_message* m);
  int notify(sd_bus_message* m);

  const bool markup_;
  std::mutex mu_;
  std::vector<Shown> shown_;
  FakeService service_;  // last: its thread stops before the rest goes
};

class FakePortal {
 public:
  struct Pick {
    std::string title, token, handle, filterName;
    std::vector<std::string> patterns;
    bool multiple = true, directory = true;
  };
  // What the file chooser answers: the portal's response code and the chosen addresses.
  struct Answer {
    std::uint32_t response = 1;
    std::vector<std::string> uris;
  };
  FakePortal(const std::string& address, Answer answer);
  // A file chooser that is cancelled.
  explicit FakePortal(const std::string& address);

  std::vector<Pick> picks();
  // "uri <address>" and "file <path the descriptor names>", in order.
  std::vector<std::string> opened();
  // OpenURI's calls fail, as when the portal finds no handler it may use.
  void refuseOpens();

 private:
  int onCall(sd_bus_message* m);
  int pick(sd_bus_message* m);
  int openUri(sd_bus_message* m);
  int openFile(sd_bus_message* m);

  const Answer answer_;
  std::mutex mu_;
  std::vector<Pick> picks_;
  std::vector<std::string> opened_;
  bool refuse_ = false;
  FakeService service_;
};

}  // namespace testing_bus
