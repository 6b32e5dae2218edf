// The Windows launcher's one step, apart so that tests can wait for the handler it starts.
#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/win/win32.h"

namespace platform::win {

// Starts "rundll32.exe url.dll,FileProtocolHandler <target>" from the system folder, by its full
// path, with the NUL device for its standard handles. Returns the handler's process handle.
base::Result<UniqueHandle> startFileProtocolHandler(std::string_view target);

}  // namespace platform::win
