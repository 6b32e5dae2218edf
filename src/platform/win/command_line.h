// Building command lines for CreateProcessW.
#pragma once

#include <string>
#include <string_view>

namespace platform::win {

// `arg` in double quotes, escaped so that CommandLineToArgvW and the C runtime's argv parsing
// give it back unchanged: backslashes are literal except before a quote, where each one must be
// doubled, and a quote in the text becomes \".
std::wstring quoteArgument(std::wstring_view arg);

}  // namespace platform::win
