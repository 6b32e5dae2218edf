// The Windows launcher's one step, apart so that tests can wait for the handler it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "platform/process.h"
#include "platform/win/win32.h"

namespace platform::win {

// Starts "rundll32.exe url.dll,FileProtocolHandler <target>" from the system folder, by its full
// path, with the NUL device for its standard handles. Before the handler runs, `allow` passes it
// this process's right to take the foreground, so that the page or program it opens comes up in
// front. Returns the handler's process handle.
base::Result<UniqueHandle> startFileProtocolHandler(
    std::string_view target,
    const std::function<void(std::uint32_t processId)>& allow = allowForeground);

}  // namespace platform::win
