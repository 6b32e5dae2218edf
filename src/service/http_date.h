// HTTP dates (IMF-fixdate), as in the Date and Last-Modified headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since the Unix epoch.
std::string formatHttpDate(std::int64_t unixSeconds);

// Seconds since the epoch for a date in any of the three HTTP forms: IMF-fixdate,
// RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994").
// nullopt for anything else. The weekday is checked for form only.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace service
