// The user's D-Bus session bus, through sd-bus. A connection is not thread-safe: each object that
// speaks on the bus opens its own and uses it from one thread at a time.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform::posix {

struct BusClose {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using BusMessage = std::unique_ptr<sd_bus_message, MessageUnref>;

struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using BusSlot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Connects to the bus at `address` (a D-Bus address such as "unix:path=/run/user/1000/bus"), or,
// when it is empty, to the session bus the environment names. An error, naming the address,
// when there is none or it does not answer.
base::Result<Bus> openSessionBus(std::string_view address = {});

// Serves `vtable`'s `interface` at `path` on `bus`, with `self` as each callback's userdata, for as
// long as `slot` holds it. On failure: "cannot put <what> on the session bus: <reason>".
base::Status exportObject(sd_bus* bus, BusSlot& slot, const char* path, const char* interface,
                          const sd_bus_vtable* vtable, void* self, std::string_view what);

// An sd-bus call's negative errno as an error value: "`what`: <the system's message>".
base::Error busError(int negativeErrno, std::string_view what);

}  // namespace platform::posix
