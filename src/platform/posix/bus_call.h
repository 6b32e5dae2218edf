// One method call to a desktop service on the bus, told apart from a service that is not there.
#pragma once

#include <systemd/sd-bus.h>

#include <string_view>

#include "base/error.h"
#include "platform/posix/session_bus.h"

namespace platform::posix {

struct CallOutcome {
  base::Result<BusMessage> reply;
  // No one owns the name, or the owner lacks the object, interface or method: the desktop does
  // not offer the service, and the caller falls back to what it does without one.
  bool serviceMissing = false;
};

// A new method call, or the error that kept it from being made.
base::Result<BusMessage> newCall(sd_bus* bus, const char* destination, const char* path,
                                 const char* interface, const char* member);

// Sends `call` and waits for its reply on the calling thread. The services asked here answer at
// once (a user's choice, where there is one, comes later as a signal), so the wait is bounded:
// a service that hangs must not hold the thread that asked.
CallOutcome callService(sd_bus* bus, sd_bus_message* call, std::string_view what);

}  // namespace platform::posix
