// The Linux tray: a status notifier item with its dbusmenu on the session bus, which the panels
// of KDE Plasma, Xfce, LXQt, Budgie and GNOME's AppIndicator extension show.
#pragma once

#include <memory>
#include <string_view>

#include "platform/tray.h"

namespace platform::posix {

// The tray on the session bus at `busAddress` ("": the one the environment names), connected when
// its loop starts. With no bus to connect to it logs one line and its loop runs without an icon;
// its rows are never clicked.
std::unique_ptr<Tray> makeSessionTray(std::string_view busAddress = {});

}  // namespace platform::posix
