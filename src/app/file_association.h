// The companion offers itself under the desktop's "Open with" for PDF and Markdown files, each
// time a core starts: through the registry on Windows (register_windows) and a desktop entry on
// Linux (register_desktop).
#pragma once

#include "base/error.h"

namespace app {

// Registers the running executable and logs one line, whether it worked or not. One definition
// per OS: file_association_win.cc, file_association_posix.cc.
void registerAsOpener();

// The one line each registration ends with.
void logRegistered();
void logRegistrationFailed(const base::Error& error);

}  // namespace app
