/*
 * Escapes text for URL queries and paths, undoes percent escapes and looks up one query value.
 * Escaping goes byte by byte, so a UTF-8 character outside ASCII becomes several escapes. A broken
 * escape fails the whole decode.
 */
#include "base/url.h"

#include "base/hex.h"

namespace base {
namespace {

bool isAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isUnreserved(unsigned char c) {
  return isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  // An escape takes three bytes, so this is the most the result can need.
  out.reserve(s.size() * 3);
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      // A real '+' takes the branch below and becomes %2B, so the two stay apart.
      out += '+';
    } else {
      out += '%';
      appendHexByte(out, c, kUpperHexDigits);
    }
  }
  return out;
}

std::string pathEscape(std::string_view s) {
  // '/' is kept, so a whole path can be passed at once. '%' is not, so text already escaped is
  // escaped again: "%20" becomes "%2520".
  static constexpr std::string_view kSubDelimsAndMore = "-._~!$&'()*+,;=:@/";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c) || kSubDelimsAndMore.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      appendHexByte(out, c, kUpperHexDigits);
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plusIsSpace) {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must exist: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) continue;  // not a valid separator
    const std::size_t eq = pair.find('=');
    // Names are compared unescaped, so the key is given in plain form. Without '=' the whole pair
    // is the name and the value is empty.
    const auto name = queryUnescape(pair.substr(0, eq));
    if (!name || *name != key) continue;
    auto value =
        queryUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    // The first match that unescapes wins; one that does not is passed over, and a later duplicate
    // may still answer.
    if (value) return value;
  }
  return std::nullopt;
}

}  // namespace base
