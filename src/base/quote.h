// %q: a string in double quotes with backslash escapes, safe to put in one log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Every `"` and `\` escaped; \a \b \f \n \r \t \v for those controls, \xNN for other ASCII
// controls and for each byte that is not valid UTF-8, \uNNNN for non-printing characters
// (C1 controls, U+2028/U+2029, U+FEFF, U+00AD); other characters copied as UTF-8.
std::string quote(std::string_view s);

// How many bytes of a value a log line quotes.
inline constexpr std::size_t logQuoteLimit = 256;

// quote(s) for a log line, where a value may come from anyone who can reach the service and
// must not fill the disk. A value of more than logQuoteLimit bytes is cut: its first bytes up to
// that limit (fewer where the limit would split a UTF-8 character) are quoted, and the closing
// quote is followed by `... (N bytes)` with N the whole value's length, so
//   "abc"... (61440 bytes)
// Quote marks inside are always escaped, so the mark cannot be part of the value.
std::string quoteForLog(std::string_view s);

}  // namespace base
