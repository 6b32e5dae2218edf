// The Linux dialogs and launcher, speaking to the desktop over a given session bus:
// makeDialogs() and makeLauncher() pass the bus the environment names, tests a private one.
//
// Every call opens a connection of its own and closes it when done. Notices, picks and opens are
// rare, and come from several threads (the core, the picker's and the launcher's workers), while
// an sd-bus connection is not thread-safe; a connection per call needs no lock, keeps no thread
// on the bus in between, and outlives a desktop session's bus being restarted.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/dialogs.h"
#include "platform/launcher.h"

namespace platform::posix {

// `busAddress` "" is the session bus the environment names.
std::unique_ptr<Dialogs> makeBusDialogs(std::string busAddress);

// What opens a target when the desktop has no OpenURI portal.
using OpenFallback = std::function<base::Status(std::string_view target)>;
std::unique_ptr<Launcher> makePortalLauncher(std::string busAddress, OpenFallback fallback);

// Starts xdg-open, found on PATH, for `target`, without waiting for it.
base::Status openWithXdgOpen(std::string_view target);

}  // namespace platform::posix
