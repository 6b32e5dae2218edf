// %q: a string in double quotes with backslash escapes, safe to put in one log line.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Every `"` and `\` escaped; \a \b \f \n \r \t \v for those controls, \xNN for other ASCII
// controls and for each byte that is not valid UTF-8, \uNNNN for non-printing characters
// (C1 controls, U+2028/U+2029, U+FEFF, U+00AD); other characters copied as UTF-8.
std::string quote(std::string_view s);

}  // namespace base
