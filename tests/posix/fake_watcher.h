// A status notifier watcher of the test's own on a private bus, which also listens like a panel:
// it records the items that register with it and the signals they send. Its connection runs on
// a thread of its own; ending the object drops its name, as a panel that quits does.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/session_bus.h"

namespace testing_bus {

class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address);
  ~FakeWatcher();
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  // False when it could not connect or take the watcher's name (the test then fails on it).
  bool ok() const { return ok_; }
  // The names items registered under, once there are `n` of them (fewer after a long wait).
  std::vector<std::string> waitRegistered(std::size_t n);
  // Waits until a signal recorded so far reads `signal` ("NewToolTip", "LayoutUpdated",
  // "ItemsPropertiesUpdated 1=Serving 1 file", ...); false after a long wait.
  bool waitSignal(const std::string& signal);
  std::vector<std::string> signals();

 private:
  static const sd_bus_vtable kVtable[];
  static int onRegister(sd_bus_message* call, void* self, sd_bus_error*);
  static int onSignal(sd_bus_message* signal, void* self, sd_bus_error*);
  void record(std::vector<std::string>& into, std::string what);
  void loop();

  platform::posix::Bus bus_;
  platform::posix::BusSlot object_, itemSignals_, menuSignals_;
  int stopFd_ = -1;
  bool ok_ = false;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable recorded_;
  std::vector<std::string> registered_, signals_;
};

}  // namespace testing_bus
