// A D-Bus session bus of the test's own: a dbus-daemon started for it, listening in a temporary
// folder, and stopped with it. Nothing of the desktop the tests run in is touched.
#pragma once

#include <sys/types.h>

#include <string>

#include "temp_dir.h"

namespace testing_bus {

class PrivateBus {
 public:
  // Starts the daemon and waits until it prints its address, so the bus answers once this returns.
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // "" when the daemon could not be started (the test then fails on it).
  const std::string& address() const { return address_; }
  // Ends the daemon: every connection to it sees the bus go.
  void stop();

 private:
  testing_support::TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace testing_bus
