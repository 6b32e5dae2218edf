/*
 * Makes and sends one D-Bus method call, blocking the calling thread until its outcome is known. A
 * caller gets a message from newCall and hands it to callService, which gives back an owned reply,
 * or an error with a flag for an absent service.
 */
#include "platform/posix/bus_call.h"

#include <chrono>
#include <string>
#include <system_error>

#include "base/text.h"

namespace platform::posix {
namespace {

// In microseconds, the unit sd_bus_call takes: 10 s is passed as 10000000.
constexpr std::chrono::microseconds replyTimeout = std::chrono::seconds(10);

// Goes by the error's name, since different D-Bus errors can map to the same errno.
bool isMissing(const sd_bus_error& error) {
  for (const char* name :
       {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_UNKNOWN_OBJECT,
        SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_METHOD}) {
    if (sd_bus_error_has_name(&error, name)) return true;
  }
  return false;
}

}  // namespace

base::Result<BusMessage> newCall(sd_bus* bus, const char* destination, const char* path,
                                 const char* interface, const char* member) {
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member);
  if (r < 0) return busError(r, base::cat("cannot make a call to ", interface, '.', member));
  return BusMessage(raw);
}

CallOutcome callService(sd_bus* bus, sd_bus_message* call, std::string_view what) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_call(bus, call, replyTimeout.count(), &error, &raw);
  if (r >= 0) return {BusMessage(raw)};
  // The service's own message says more than the errno sd-bus maps its error name to.
  const std::string reason = error.message != nullptr
                                 ? error.message
                                 : std::error_code(-r, std::generic_category()).message();
  CallOutcome failed{base::Error::fromSystem(std::error_code(-r, std::generic_category()),
                                             base::cat(what, ": ", reason))};
  // Must come before the free below, which clears the name isMissing compares.
  failed.serviceMissing = isMissing(error);
  sd_bus_error_free(&error);
  return failed;
}

}  // namespace platform::posix
