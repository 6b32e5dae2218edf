// UTF-8 decoding and UTF-8 <-> UTF-16 conversion, by hand so both builds behave alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The length of the valid UTF-8 sequence at the start of `s` (1 to 4), or 0 when the first byte
// does not begin one (stray continuation, truncated, overlong, surrogate, above U+10FFFF).
// `codePoint` receives the decoded character when the result is not 0.
std::size_t decodeUtf8(std::string_view s, char32_t& codePoint);

// As decodeUtf8, but also tells a sequence cut off by the end of `s` (a prefix that more bytes
// could complete): the result is then 0 and `incomplete` is set.
std::size_t decodeUtf8Prefix(std::string_view s, char32_t& codePoint, bool& incomplete);

void appendUtf8(std::string& out, char32_t codePoint);

// Invalid UTF-8 bytes become U+FFFD; unpaired surrogates likewise in the other direction.
std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

}  // namespace base
