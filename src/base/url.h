// Path and query-component escaping, and query-string reading (application/x-www-form-urlencoded
// rules).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// A-Z a-z 0-9 - _ . ~ stay; space becomes '+'; every other byte becomes %XX (upper-case hex).
std::string queryEscape(std::string_view s);

// Escapes a path for a URL: letters, digits, "/" and the bytes RFC 3986 allows in a path
// segment as they are (- . _ ~ ! $ & ' ( ) * + , ; = : @); every other byte becomes %XX.
std::string pathEscape(std::string_view s);

// Decodes %XX as its byte, and '+' as a space when `plusIsSpace` (query strings); nullopt when
// a '%' is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace);
inline std::optional<std::string> queryUnescape(std::string_view s) {
  return percentDecode(s, true);
}

// The decoded value of the first well-formed `key` pair in `query` (the part after '?'), or
// nullopt when there is none. Pairs are split at '&'; a pair without '=' has an empty value;
// pairs that do not decode are skipped.
std::optional<std::string> queryValue(std::string_view query, std::string_view key);

}  // namespace base
