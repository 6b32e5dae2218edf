// The real tray, dialogs and launcher of the platform the program was built for.
#pragma once

#include <memory>

#include "platform/dialogs.h"
#include "platform/launcher.h"
#include "platform/tray.h"

namespace platform {

std::unique_ptr<Tray> makeTray();
std::unique_ptr<Dialogs> makeDialogs();
std::unique_ptr<Launcher> makeLauncher();

}  // namespace platform
