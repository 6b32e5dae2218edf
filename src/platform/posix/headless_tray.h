// A tray without an icon: its loop only holds the calling thread until it is ended, and its rows
// cannot be chosen. What Linux runs when there is no desktop to show an icon on.
#pragma once

#include <memory>

#include "platform/tray.h"

namespace platform::posix {

std::unique_ptr<Tray> makeHeadlessTray();

}  // namespace platform::posix
