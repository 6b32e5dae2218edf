// HTTP dates (IMF-fixdate), as in the Date and Last-Modified headers.
#pragma once

#include <cstdint>
#include <string>

namespace service {

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since the Unix epoch.
std::string formatHttpDate(std::int64_t unixSeconds);

}  // namespace service
