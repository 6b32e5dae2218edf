// UTF-8 as the Unicode Standard defines it (chapter 3, D92 and table 3-7), written for the fuzz
// targets apart from base/utf8 so that the two can be held against each other.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz {

// The length a lead byte announces (1 to 4), or 0 for a byte that cannot lead.
inline std::size_t announcedLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xC0) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF8) return 4;
  return 0;
}

inline bool isScalarValue(char32_t c, std::size_t length) {
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  return c >= kShortest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// The length of the well-formed sequence at the start of `s`, or 0; `c` gets its scalar value.
inline std::size_t wellFormedLength(std::string_view s, char32_t& c) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  const std::size_t n = announcedLength(b0);
  if (n == 0 || s.size() < n) return 0;
  c = n == 1 ? b0 : b0 & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  return isScalarValue(c, n) ? n : 0;
}

// Whether `s` is a proper prefix of some well-formed sequence.
inline bool completable(std::string_view s) {
  if (s.empty()) return false;
  const std::size_t n = announcedLength(static_cast<unsigned char>(s[0]));
  if (n < 2 || s.size() >= n) return false;
  char32_t lo = static_cast<unsigned char>(s[0]) & (0x7F >> n);
  for (std::size_t i = 1; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return false;
    lo = (lo << 6) | (b & 0x3F);
  }
  lo <<= 6 * (n - s.size());
  const char32_t hi = lo | ((char32_t{1} << (6 * (n - s.size()))) - 1);
  // Some value in [lo, hi] is a scalar value of the shortest form for n bytes.
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  const char32_t from = std::max(lo, kShortest[n]), to = std::min<char32_t>(hi, 0x10FFFF);
  if (from > to) return false;
  return !(from >= 0xD800 && to <= 0xDFFF);
}

inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  const std::size_t n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(kLead[n] | (c >> (6 * (n - 1))));
  for (std::size_t i = n - 1; i > 0; --i) {
    out += static_cast<char>(0x80 | ((c >> (6 * (i - 1))) & 0x3F));
  }
}

// `s` with each byte that begins no well-formed sequence replaced by U+FFFD.
inline std::string withReplacements(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    char32_t c;
    std::size_t n = wellFormedLength(s, c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

inline bool isWellFormed(std::string_view s) {
  while (!s.empty()) {
    char32_t c;
    const std::size_t n = wellFormedLength(s, c);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace fuzz
