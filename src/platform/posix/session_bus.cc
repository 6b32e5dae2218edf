/*
 * Connects to the session bus and puts objects on it, turning sd-bus's negative errno returns into
 * error values. The connection comes first, found through the environment or made for a given
 * address, and exportObject then registers an object on it. Raw pointers go into owning holders
 * once the call that made them has succeeded.
 */
#include "platform/posix/session_bus.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/text.h"

namespace platform::posix {

base::Error busError(int negativeErrno, std::string_view what) {
  // The sign is flipped back: a return of -2 becomes code 2, ENOENT.
  const std::error_code code(-negativeErrno, std::generic_category());
  return base::Error::fromSystem(code, base::cat(what, ": ", code.message()));
}

base::Status exportObject(sd_bus* bus, BusSlot& slot, const char* path, const char* interface,
                          const sd_bus_vtable* vtable, void* self, std::string_view what) {
  sd_bus_slot* raw = nullptr;
  const int r = sd_bus_add_object_vtable(bus, &raw, path, interface, vtable, self);
  if (r < 0) return busError(r, base::cat("cannot put ", what, " on the session bus"));
  // Reached only on success, so a failed call leaves what `slot` held before in place.
  slot.reset(raw);
  return {};
}

base::Result<Bus> openSessionBus(std::string_view address) {
  sd_bus* raw = nullptr;
  if (address.empty()) {
    // Where sd-bus looks for the session bus. Without either there is none, and sd-bus, which
    // would say the same, is not loaded for nothing.
    const auto set = [](const char* name) {
      const char* value = std::getenv(name);
      return value != nullptr && *value != '\0';
    };
    if (!set("DBUS_SESSION_BUS_ADDRESS") && !set("XDG_RUNTIME_DIR")) {
      return busError(-ENOMEDIUM, "cannot connect to the session bus");
    }
    const int r = sd_bus_open_user(&raw);
    if (r < 0) return busError(r, "cannot connect to the session bus");
    return Bus(raw);
  }
  int r = sd_bus_new(&raw);
  if (r < 0) return busError(r, "cannot make a bus connection");
  Bus bus(raw);
  const std::string where(address);
  // The address and the bus-client flag must be set before the start, which connects and says
  // hello to the bus. The chain stops at the first failure and leaves its code in `r`.
  if ((r = sd_bus_set_address(raw, where.c_str())) < 0 || (r = sd_bus_set_bus_client(raw, 1)) < 0 ||
      (r = sd_bus_start(raw)) < 0) {
    return busError(r, base::cat("cannot connect to the session bus at ", where));
  }
  return bus;
}

}  // namespace platform::posix
