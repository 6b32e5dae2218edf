/*
 * Quotes text from front to back, copying runs of printable ASCII and treating whatever stops a
 * run one byte or character at a time. For log lines the cut is chosen on the raw bytes before
 * quoting, so the limit counts input and the quoted result can be longer.
 */
#include "base/quote.h"

#include <algorithm>

#include "base/hex.h"
#include "base/text.h"
#include "base/utf8.h"

namespace base {
namespace {

// All of these lie below U+10000, so the four hex digits that quote writes are enough.
bool isNonPrinting(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

void appendAsciiEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      out += "\\x";
      appendHexByte(out, b);
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    // Printable ASCII goes as it is, a run at a time.
    const auto plain = std::find_if(s.begin(), s.end(), [](char ch) {
      const auto u = static_cast<unsigned char>(ch);
      return u < 0x20 || u >= 0x7F || u == '"' || u == '\\';
    });
    out.append(s.begin(), plain);
    s.remove_prefix(static_cast<std::size_t>(plain - s.begin()));
    if (s.empty()) break;
    // Unsigned, because a byte from 0x80 up held in a signed char would be negative and pass for a
    // control below 0x20.
    const auto b = static_cast<unsigned char>(s[0]);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
      s.remove_prefix(1);
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      appendAsciiEscape(out, b);
      s.remove_prefix(1);
      continue;
    }
    char32_t c;
    // Only bytes from 0x80 up get here. A length of 0 means invalid UTF-8, and then just this byte
    // is escaped before decoding is tried again at the next.
    std::size_t n = decodeUtf8(s, c);
    if (n == 0) {
      out += "\\x";
      appendHexByte(out, b);
      s.remove_prefix(1);
      continue;
    }
    if (isNonPrinting(c)) {
      out += "\\u";
      // Takes four bits at a time from the top: U+2028 gives 2, 0, 2, 8.
      for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHexDigits[(c >> shift) & 0xF];
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  out += '"';
  return out;
}

std::string quoteForLog(std::string_view s) {
  if (s.size() <= logQuoteLimit) return quote(s);
  // Whole characters only: an invalid byte counts as one, as quote escapes it alone.
  std::size_t keep = 0;
  // With "ab" and then three-byte characters, 84 of them bring keep to 254; the next would make
  // 257, over the limit of 256, so the cut stays at 254.
  while (keep < logQuoteLimit) {
    char32_t c;
    const std::size_t n = decodeUtf8(s.substr(keep), c);
    const std::size_t step = n == 0 ? 1 : n;
    if (keep + step > logQuoteLimit) break;
    keep += step;
  }
  return cat(quote(s.substr(0, keep)), "... (", s.size(), " bytes)");
}

}  // namespace base
