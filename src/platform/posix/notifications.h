// Notices as desktop notifications, through org.freedesktop.Notifications.
#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <string_view>

#include "platform/posix/bus_call.h"

namespace platform::posix {

struct Notice {
  std::string_view appName, iconName, summary, body;
  std::string_view desktopEntry;  // the desktop entry's name without ".desktop"
  bool critical = false;          // an error: the server keeps it up until the user dismisses it
};

// Hands the notice to the notification server and returns once the server has taken it; nothing
// waits for the user. serviceMissing when the desktop has no notification server.
CallOutcome notify(sd_bus* bus, const Notice& notice);

// The body with &, < and > as entities: a server that announces body-markup would otherwise read
// a file name holding them as markup.
std::string escapeMarkup(std::string_view text);

}  // namespace platform::posix
