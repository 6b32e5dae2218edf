#include "platform/win/command_line.h"

namespace platform::win {

std::wstring quoteArgument(std::wstring_view arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote (ours below) escape it, so they are doubled and the quote
    // gets one more; elsewhere they stand for themselves.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes sit before the closing quote.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

}  // namespace platform::win
