// The content types the operating system registers for file extensions: /etc/mime.types on
// Linux (posix/content_types_posix.cc), the registry's "Content Type" values on Windows
// (win/content_types_win.cc).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The content type registered for a lower-case extension with its dot, as registered (no
// charset rules applied), or "" when there is none. Thread-safe.
std::string systemContentType(std::string_view extension);

}  // namespace platform
